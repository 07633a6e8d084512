/*
 * Forks a copy of the process to run a body and turns the child's end into one int for the parent.
 * The child leaves through _exit(), and the waits reap it by pid, the bounded one by way of
 * killChild() once its time is up. Wait for a pid once only, since reaping frees the number for
 * reuse.
 */
#include "ChildProcess.h"

#include <errno.h>
#include <grp.h>
#include <link.h>
#include <pwd.h>
#include <stdio.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VSIM_TESTING_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VSIM_TESTING_SANITIZED 1
#endif
#endif
#ifdef VSIM_TESTING_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace android {
namespace test {

pid_t startChild(const std::function<int()>& body) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    // _exit() runs no exit handlers inherited from the parent and flushes no stdio. Only the low 8
    // bits reach waitChild(): a body returning 256 reads as 0.
    if (pid == 0) _exit(body());
    return pid;
}

int waitChild(pid_t pid) {
    if (pid <= 0) return -1;  // waitpid() would take any child
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int waitChild(pid_t pid, const Deadline& deadline) {
    if (pid <= 0) return -1;
    for (;;) {
        int status = 0;
        // Asked before the deadline is looked at, so a child that has already ended gives its own
        // status even when time is up.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        if (deadline.passed()) {
            killChild(pid);
            return kChildTimedOut;
        }
        usleep(2000);
    }
}

void killChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitChild(pid);
}

#ifdef VSIM_TESTING_SANITIZED
namespace {

// Symbolizes an address in the first executable segment of each module.
int readModule(dl_phdr_info* info, size_t, void*) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || (h.p_flags & PF_X) == 0) continue;
        char name[256];
        // The module's load bias plus p_vaddr is the segment's run-time address.
        __sanitizer_symbolize_pc(reinterpret_cast<void*>(info->dlpi_addr + h.p_vaddr), "%F", name,
                                 sizeof(name));
        break;
    }
    return 0;
}

}  // namespace
#endif

bool becomeUser(uid_t uid) {
#ifdef VSIM_TESTING_SANITIZED
    dl_iterate_phdr(readModule, NULL);
#endif
    // Groups go first: once the uid has changed, the process no longer has the privilege to change
    // them.
    return setgroups(0, NULL) == 0 && setresgid(uid, uid, uid) == 0 &&
           setresuid(uid, uid, uid) == 0;
}

int runInChild(const std::function<int()>& body, uid_t uid) {
    return waitChild(startChild([&] {
        if (uid != static_cast<uid_t>(-1) && !becomeUser(uid)) return 100;
        return body();
    }));
}

uid_t nobodyUid() {
    const passwd* const pw = getpwnam("nobody");
    return pw != NULL ? pw->pw_uid : 65534;
}

void ChildChecks::expect(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    fprintf(stderr, "check failed (pid %d): %s\n", static_cast<int>(getpid()), what.c_str());
}

}  // namespace test
}  // namespace android
