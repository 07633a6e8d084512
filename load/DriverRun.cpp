#include "DriverRun.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>

#include <binder/HostBinder.h>

#include "DriverAttackers.h"
#include "Granted.h"
#include "support/ChildProcess.h"
#include "support/Deadline.h"

namespace android {
namespace load {

const char kVsimName[] = "vsim";

namespace {

// A second context manager started while the last one's release is still under way in the
// kernel gets EBUSY, and exits with 1: it is tried again for this long.
const int kManagerRetryMs = 3000;
const int kStartBoundMs = 15000;  // the machine's emulated processors are slow to start programs

}  // namespace

SharedWords* SharedWords::make() {
    void* const page = mmap(NULL, sizeof(SharedWords), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return NULL;
    return new (page) SharedWords{{-1}, {0}};
}

bool DrainedProcess::start(const std::vector<std::string>& argv, uid_t uid,
                           const std::string& ready, long drainBytesPerSecond) {
    stop();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(NULL);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        if (uid != static_cast<uid_t>(-1) ? !becomeUid(uid)
                                          : prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            _exit(126);
        }
        // Huge pages that the kernel makes of a heap at moments of its own would show in the
        // figures as steps of 2 MiB that no attack made.
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    mPid = pid;
    mPipe = fds[0];
    mRate = drainBytesPerSecond;
    mReady = ready;
    mBytes.store(0);
    mStopping.store(false);
    mSawReady = false;
    mEnded = false;
    mDrain = std::thread([this] { drain(); });
    return true;
}

void DrainedProcess::drain() {
    char buf[65536];
    std::string line;  // the line being read, as much of it as a watch needs
    for (;;) {
        // Once the program is being stopped, what is left in the pipe goes at once.
        const bool slow = mRate > 0 && !mStopping.load();
        size_t want = sizeof(buf);
        if (slow) want = std::min(want, static_cast<size_t>(std::max(1L, mRate / 10)));
        const ssize_t n = read(mPipe, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        mBytes += n;
        std::lock_guard<std::mutex> guard(mLock);
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                if (line.size() < 4096) line.push_back(buf[i]);
                continue;
            }
            if (!mSawReady && !mReady.empty() && line.find(mReady) != std::string::npos) {
                mSawReady = true;
                mChanged.notify_all();
            }
            if (!mWatch.empty() && mWatched.empty() && line.find(mWatch) != std::string::npos) {
                mWatched = line;
            }
            line.clear();
        }
        if (slow) usleep(100 * 1000);
    }
    std::lock_guard<std::mutex> guard(mLock);
    mEnded = true;
    mChanged.notify_all();
}

void DrainedProcess::watch(const std::string& text) {
    std::lock_guard<std::mutex> guard(mLock);
    mWatch = text;
    mWatched.clear();
}

std::string DrainedProcess::watched() {
    std::lock_guard<std::mutex> guard(mLock);
    return mWatched;
}

bool DrainedProcess::waitReady(int boundMs, int* status) {
    *status = -1;
    {
        std::unique_lock<std::mutex> guard(mLock);
        mChanged.wait_for(guard, std::chrono::milliseconds(boundMs),
                          [this] { return mSawReady || mEnded; });
        if (mSawReady) return true;
    }
    // The pipe closed, the program is exiting; or it never said it was ready, and is killed.
    if (mPid > 0) {
        *status = test::waitChild(mPid, test::Deadline(1000));
        mPid = -1;
    }
    return false;
}

void DrainedProcess::stop() {
    mStopping.store(true);
    if (mPid > 0) test::killChild(mPid);
    mPid = -1;
    if (mDrain.joinable()) mDrain.join();
    if (mPipe >= 0) close(mPipe);
    mPipe = -1;
}

DriverManager::DriverManager(const std::string& path) : mPath(path) {}

DriverManager::~DriverManager() {
    mProcess.stop();
    if (!mPolicy.empty()) unlink(mPolicy.c_str());
    if (!mDir.empty()) rmdir(mDir.c_str());
}

bool DriverManager::start(std::string* why) {
    const char* const tmp = getenv("TMPDIR");
    std::string dir =
            std::string(tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp") + "/vsim-load-XXXXXX";
    if (mkdtemp(&dir[0]) == NULL) {
        *why = "mkdtemp: " + std::string(strerror(errno));
        return false;
    }
    mDir = dir;
    mPolicy = dir + "/policy";
    FILE* const f = fopen(mPolicy.c_str(), "w");
    if (f == NULL) {
        *why = mPolicy + ": " + strerror(errno);
        return false;
    }
    fprintf(f, "# Written by vsim-load's attack phase: the service's name is its uid's.\n");
    fprintf(f, "%s %u\n", kVsimName, static_cast<unsigned>(kServiceUid));
    for (int a = 0; a < kAttackerUids; ++a) {
        for (int i = 0; i < kWedgeNames; ++i) {
            fprintf(f, "%s %u\n", wedgeName(a, i).c_str(), static_cast<unsigned>(attackerUid(a)));
        }
    }
    for (int i = 0; i < kFloodPolicyNames; ++i) {
        fprintf(f, "%s %u\n", floodName(i).c_str(), static_cast<unsigned>(attackerUid(0)));
    }
    fclose(f);
    const std::vector<std::string> argv = {mPath, "--binder-device", host::binderDevice(),
                                           "--policy", mPolicy};
    for (const test::Deadline retry(kManagerRetryMs);;) {
        if (!mProcess.start(argv, static_cast<uid_t>(-1), "context manager of", 0)) {
            *why = "cannot start " + mPath;
            return false;
        }
        int status;
        if (mProcess.waitReady(kStartBoundMs, &status)) return true;
        mProcess.stop();
        if (status != 1 || retry.passed()) {
            *why = status == 1
                           ? "another context manager serves " + host::binderDevice()
                           : mPath + " did not start (exit status " + std::to_string(status) + ")";
            return false;
        }
        usleep(100 * 1000);
    }
}

bool DriverService::start(std::string* why) {
    std::vector<std::string> argv = {mPath, "--name",          kVsimName,           "--threads",
                                     "15",  "--binder-device", host::binderDevice()};
    for (uid_t uid : {kCallerUid, kUploaderUid}) {
        argv.push_back("--grant");
        argv.push_back(std::to_string(uid));
    }
    if (!mProcess.start(argv, kServiceUid, std::string("serving \"") + kVsimName + "\"", mRate)) {
        *why = "cannot start " + mPath;
        return false;
    }
    mPidOut->store(mProcess.pid());
    int status;
    if (mProcess.waitReady(kStartBoundMs, &status)) return true;
    mProcess.stop();
    *why = status == 1 ? "the service could not publish \"vsim\""
                       : "the service did not start (exit status " + std::to_string(status) + ")";
    return false;
}

bool DriverService::restart(int gapMs, std::string* why) {
    mProcess.stop();
    mEarlierBytes += mProcess.outputBytes();
    usleep(static_cast<useconds_t>(gapMs) * 1000);
    return start(why);
}

}  // namespace load
}  // namespace android
