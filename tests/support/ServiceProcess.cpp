/*
 * Both ways of starting go through start(), which forks, redirects the output and runs a callback
 * in the child. From then on mPid is the whole state: positive while a child is unreaped, -1
 * otherwise. running() and end() do the reaping and reset it, after which the object can start
 * another process. waitReady() polls for the published name and watches for an early exit
 * meanwhile.
 */
#include "ServiceProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>

#include "Deadline.h"

namespace android {
namespace test {

ServiceProcess::ServiceProcess(const std::string& name) : mName(name) {}

ServiceProcess::~ServiceProcess() {
    kill();
    if (!mLogPath.empty()) unlink(mLogPath.c_str());
}

bool ServiceProcess::start(const std::function<void()>& child) {
    // One child at a time: a second start would lose the pid of the first, which could then not be
    // reaped.
    if (mPid > 0) return false;
    int logFd = -1;
    if (mOutput == kKeepLog && mLogPath.empty()) {
        char tmpl[] = "/tmp/vsim-service-log-XXXXXX";
        logFd = mkostemp(tmpl, O_CLOEXEC);
        if (logFd < 0) {
            fprintf(stderr, "ServiceProcess: mkstemp: %s\n", strerror(errno));
            return false;
        }
        mLogPath = tmpl;
    } else if (mOutput == kKeepLog) {
        // A later start reuses the file and empties it, so log() shows the latest run alone.
        logFd = open(mLogPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    // Taken before the fork, so that the child can tell whether its parent is still the one that
    // started it.
    const pid_t parent = getpid();
    // Text still buffered would be copied into the child and could be written twice.
    fflush(stdout);
    fflush(stderr);
    mPid = ::fork();
    if (mPid == 0) {
        // Gone with the thread that started it; and gone now if that already happened.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(126);
        if (mOutput != kInherit) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDOUT_FILENO);
            dup2(mOutput == kKeepLog ? logFd : devnull, STDERR_FILENO);
            // Only the copies stay: a forked service keeps no stray descriptor of its own.
            if (devnull > STDERR_FILENO) close(devnull);
            if (logFd > STDERR_FILENO) close(logFd);
        }
        child();
        // Reached when the callback returns, as it does after a failed execv(). _exit() skips the
        // exit handlers and stdio buffers inherited from the parent.
        _exit(127);
    }
    if (logFd >= 0) close(logFd);
    if (mPid < 0) {
        fprintf(stderr, "ServiceProcess: fork: %s\n", strerror(errno));
        mPid = -1;
        return false;
    }
    return true;
}

bool ServiceProcess::exec(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
    if (argv.empty()) return false;
    return start([&] {
        // putenv() keeps the pointer it is given, so each entry needs a copy that stays.
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv() finds the end of the arguments by this NULL.
        args.push_back(NULL);
        execv(args[0], args.data());
    });
}

bool ServiceProcess::fork(const std::function<int()>& serve) {
    return start([&] { _exit(serve()); });
}

bool ServiceProcess::waitReady(int64_t boundMs) {
    if (mPid <= 0) return false;
    bool gone = false;
    const bool published = eventually(
            [&] {
                if (!running()) {
                    // Returning true ends the polling early; |gone| keeps that from counting as
                    // success.
                    gone = true;
                    return true;
                }
                sp<IBinder> binder = defaultServiceManager()->checkService(String16(mName.c_str()));
                // On the driver the service manager may still hold a name whose last service
                // died a moment ago.
                if (binder == NULL) return false;
                // Without a binder device a found name is enough; with one, the service must also
                // answer a ping.
                return host::binderDevice().empty() || binder->pingBinder() == NO_ERROR;
            },
            boundMs);
    return published && !gone;
}

bool ServiceProcess::running() {
    if (mPid <= 0) return false;
    // With WNOHANG, waitpid() gives 0 while the child runs and its pid once it has exited.
    // Forgetting the pid then keeps a later kill() from hitting a process that got the same
    // number.
    if (waitpid(mPid, NULL, WNOHANG) == mPid) mPid = -1;
    return mPid > 0;
}

void ServiceProcess::end(int signal) {
    if (mPid <= 0) return;
    ::kill(mPid, signal);
    // A signal may interrupt the wait, which is then resumed; it has no time limit.
    while (waitpid(mPid, NULL, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
}

void ServiceProcess::kill() {
    end(SIGKILL);
}

void ServiceProcess::stop() {
    end(SIGTERM);
}

std::string ServiceProcess::log() const {
    if (mLogPath.empty()) return std::string();
    std::ifstream in(mLogPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace test
}  // namespace android
