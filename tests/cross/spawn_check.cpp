// Under an emulator, ctest wraps only the test program itself: an arm64 program that a test starts
// runs only when the kernel hands it to qemu (binfmt_misc) and qemu finds its libraries. This
// starts itself, linked like the example programs, and says plainly when that path is broken.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vsim/IVSIMService.h>

namespace {

const int kChildStatus = 23;

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "child") == 0) {
        // Touch the library so that the child really loads it and its dependencies.
        return android::IVSIMService::descriptor.size() > 0 ? kChildStatus : 1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 1;
    }
    if (pid == 0) {
        char child[] = "child";
        char* args[] = {argv[0], child, NULL};
        execv("/proc/self/exe", args);
        fprintf(stderr, "exec of this program failed: %s\n", strerror(errno));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        perror("waitpid");
        return 1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kChildStatus) {
        printf("a started program runs\n");
        return 0;
    }
    fprintf(stderr,
            "a program started by a test does not run (status %#x): tests that start helper "
            "programs need qemu registered with binfmt_misc and QEMU_LD_PREFIX handed on; "
            "scripts/aarch64.sh sets both up\n",
            status);
    return 1;
}
