/*
 * Runs a callable in a forked child and turns the way it ended into one int. startChild() gives a
 * pid for either waitChild() to reap, the bounded one calls killChild() when time runs out, and
 * runInChild() joins start and wait. A pid is spent once reaped.
 */
#include "ChildProcess.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>

namespace android {
namespace test {

pid_t startChild(const std::function<int()>& body) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    // _exit() skips the atexit handlers and static destructors copied from the parent.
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
        // Tried before the clock is read, so a child that has already ended keeps its own status
        // even when the deadline has passed.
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

int runInChild(const std::function<int()>& body, uid_t uid) {
    return waitChild(startChild([&] {
        if (uid != static_cast<uid_t>(-1)) {
            // Groups and gid go first, since after setuid() the child may no longer change them.
            if (setgroups(0, NULL) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 100;
        }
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
