// Child processes of a test or a tool: a body run in a forked copy of this process, as another
// client of a service would be, and a child that reports back through a pipe.
#ifndef VSIM_TESTING_CHILD_PROCESS_H
#define VSIM_TESTING_CHILD_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <type_traits>

#include "Deadline.h"

namespace android {
namespace test {

// Runs |body| in a forked child that exits with its result. stdout and stderr are flushed first,
// so that nothing buffered is written twice. -1 when fork() fails.
pid_t startChild(const std::function<int()>& body);

// Reaps |pid|: its exit status, or -1 when it did not exit normally.
int waitChild(pid_t pid);

// As waitChild(), but a child still running at |deadline| is killed (SIGKILL) and reaped, and the
// result is kChildTimedOut.
const int kChildTimedOut = -2;
int waitChild(pid_t pid, const Deadline& deadline);

// SIGKILL, then reaps it.
void killChild(pid_t pid);

// Switches this process, a test's child, to |uid| for good (its group too, no supplementary
// groups); needs root. Under a sanitizer the symbolizer is started first and has every module of
// the process read, so that a report made as |uid| still names its functions and its suppressions
// still match, when the build lies where only the test's user can read it.
bool becomeUser(uid_t uid);

// startChild() then waitChild(); the child runs as |uid| (and its group) when that is not -1,
// which needs root. A child that cannot switch exits with 100.
int runInChild(const std::function<int()>& body, uid_t uid = static_cast<uid_t>(-1));

// The unprivileged user a child can switch to.
uid_t nobodyUid();

// Checks in a child process, where a gtest assertion would not reach the parent: each failure is
// printed with the child's pid and counted, and the count makes the child's result.
struct ChildChecks {
    int failures = 0;
    void expect(bool ok, const std::string& what);
};

// A child that hands a fixed-size report (a struct of counts, say) back through a pipe. Moves,
// does not copy; a child not collected is killed at destruction.
template <typename Report>
class ReportingChild {
    static_assert(std::is_trivially_copyable<Report>::value, "a report crosses a pipe as bytes");

public:
    ReportingChild() = default;
    ReportingChild(ReportingChild&& o) : mPid(o.mPid), mPipe(o.mPipe) {
        o.mPid = -1;
        o.mPipe = -1;
    }
    ReportingChild& operator=(ReportingChild&& o) {
        if (this != &o) {
            kill();
            mPid = o.mPid;
            mPipe = o.mPipe;
            o.mPid = -1;
            o.mPipe = -1;
        }
        return *this;
    }
    ~ReportingChild() { kill(); }

    // Runs |body| in a child, which sends back what it returns; false when pipe() or fork() fails.
    bool start(const std::function<Report()>& body) {
        kill();
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        mPid = startChild([&body, &fds] {
            close(fds[0]);
            const Report report = body();
            const ssize_t n = write(fds[1], &report, sizeof(report));
            return n == static_cast<ssize_t>(sizeof(report)) ? 0 : 1;
        });
        close(fds[1]);
        if (mPid < 0) {
            close(fds[0]);
            return false;
        }
        mPipe = fds[0];
        return true;
    }

    // Waits for the child until |deadline| (then it is killed). True, with |*report| filled, when
    // it exited normally after sending a whole report.
    bool collect(const Deadline& deadline, Report* report) {
        if (mPid < 0) return false;
        const int status = waitChild(mPid, deadline);
        mPid = -1;
        const ssize_t n = read(mPipe, report, sizeof(*report));
        closePipe();
        return status == 0 && n == static_cast<ssize_t>(sizeof(*report));
    }

    // Kills the child, if there is one, without a report.
    void kill() {
        if (mPid >= 0) killChild(mPid);
        mPid = -1;
        closePipe();
    }

    pid_t pid() const { return mPid; }

private:
    ReportingChild(const ReportingChild&) = delete;
    ReportingChild& operator=(const ReportingChild&) = delete;

    void closePipe() {
        if (mPipe >= 0) close(mPipe);
        mPipe = -1;
    }

    pid_t mPid = -1;
    int mPipe = -1;
};

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_CHILD_PROCESS_H
