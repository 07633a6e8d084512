// Under an emulator, ctest wraps only the test program itself: an arm64 program that a test starts
// runs only when the kernel hands it to qemu (binfmt_misc) and qemu finds its libraries. This
// starts itself, linked like the example programs, with QEMU_LD_PREFIX and without it (as a user
// runs one of the build's programs), and says plainly when either path is broken.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vsim/IVSIMService.h>

namespace {

const int kChildStatus = 23;

// Starts this program again, with the environment as it is or without QEMU_LD_PREFIX; true when
// it ran.
bool childRuns(const char* self, bool withPrefix) {
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return false;
    }
    if (pid == 0) {
        if (!withPrefix) unsetenv("QEMU_LD_PREFIX");
        char child[] = "child";
        char* args[] = {const_cast<char*>(self), child, NULL};
        execv("/proc/self/exe", args);
        fprintf(stderr, "exec of this program failed: %s\n", strerror(errno));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        perror("waitpid");
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kChildStatus) return true;
    fprintf(stderr, "status %#x: ", status);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "child") == 0) {
        // Touch the library so that the child really loads it and its dependencies.
        return android::IVSIMService::descriptor.size() > 0 ? kChildStatus : 1;
    }
    if (!childRuns(argv[0], true)) {
        fprintf(stderr,
                "a program started by a test does not run: tests that start helper programs need "
                "qemu registered with binfmt_misc and QEMU_LD_PREFIX handed on; "
                "scripts/aarch64.sh sets both up\n");
        return 1;
    }
    // As a user runs one of the build's programs: the overlay's libraries come through its rpath.
    if (!childRuns(argv[0], false)) {
        fprintf(stderr,
                "a program of the build does not run without QEMU_LD_PREFIX: it should load the "
                "overlay's 7z.so itself (cmake/toolchain-aarch64.cmake)\n");
        return 1;
    }
    printf("a started program runs, with QEMU_LD_PREFIX and without it\n");
    return 0;
}
