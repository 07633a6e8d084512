/*
 * Forks a child that publishes a small binder service, and gives the test process the means to
 * drive and observe it. The two sides share no memory: calls go through probeCall() to
 * onTransact(), a release file and a "-holding" marker in the binder directory carry the signals
 * for held calls, and the child's stderr goes to a file that log() reads. The child applies its
 * environment, limits and signal mask before it publishes, so tests wait for waitReady() before
 * the first call. The remaining helpers build raw frames, run children under a time bound, time
 * calls and count descriptors or log lines.
 */
#include "e2e_transport_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <binder/Binder.h>
#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include "host/sockets/WireFormat.h"
#include "support/Clock.h"
#include "support/UnixSocket.h"
#include "support/WireFrames.h"

namespace android {
namespace e2e {

namespace {

// Fractions of a millisecond too, for the figures.
double nowMs() {
    // Dividing by a double keeps the fraction: 2500000 ns gives 2.5 ms.
    return test::monotonicNs() / 1e6;
}

// Stops the probe's services, waiting |graceMs| for calls in progress, says how that went and
// ends the process: 0 when every call finished.
[[noreturn]] void stopAndExit(int graceMs, const char* why) {
    const bool finished = host::shutdownServices(graceMs);
    fprintf(stderr, "probe: stopped%s; %s\n", why,
            finished ? "every call finished" : "calls were left");
    // _exit() neither flushes stdio nor runs atexit handlers and static destructors, which other
    // threads of the probe could still depend on; so the line above is flushed by hand.
    fflush(stderr);
    _exit(finished ? 0 : 1);
}

// The descriptor limit below which exactly |spare| numbers are free now.
rlim_t limitLeaving(int spare) {
    std::vector<bool> open(4096, false);
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            const int fd = atoi(e->d_name);
            if (fd >= 0 && static_cast<size_t>(fd) < open.size()) open[fd] = true;
        }
        closedir(d);
    }
    rlim_t n = 0;
    // Walks up from 0 until enough unmarked numbers lie below n, then past any marked ones that
    // follow. With 0, 1, 2 and 4 marked and spare 2, it counts 3 and 5 and returns 6:
    // RLIMIT_NOFILE is one above the highest number allowed.
    for (int free = 0; free < spare || open[n]; ++n) {
        if (!open[n]) ++free;
    }
    return n;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The service inside the child. Pool threads can run onTransact() at the same time, so the
// counters are atomic, while the record and the last one-way sender are guarded by mLock.
class TransportProbe : public BBinder {
public:
    explicit TransportProbe(const std::string& releasePath) : mReleasePath(releasePath) {}

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        IPCThreadState* const self = IPCThreadState::self();
        const bool oneway = (flags & FLAG_ONEWAY) != 0;
        // Lives until onTransact() returns, so a one-way call counts as running for its whole
        // length, whatever its code.
        OnewayScope scope(this, oneway, self);
        switch (code) {
            case kProbeEcho:
                return echo(data, reply);
            case kProbeHold: {
                // Both counts go up before the marker file appears, so a test that waitHolding()
                // let through finds this call already counted. mArrived never goes down; mHolding
                // does when the wait ends.
                ++mArrived;
                ++mHolding;
                close(open((mReleasePath + "-holding").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC,
                           0644));
                // Polls for the release file every 2 ms or so. A call that is never released still
                // returns after kBoundMs, with the same reply as a released one.
                for (double end = nowMs() + kBoundMs; !exists(mReleasePath) && nowMs() < end;) {
                    usleep(2000);
                }
                --mHolding;
                return echo(data, reply);
            }
            case kProbeRecord: {
                std::lock_guard<std::mutex> guard(mLock);
                mRecord.push_back(data.readInt32());
                return NO_ERROR;
            }
            case kProbeStatus: {
                // A forked child writes the log's counts only with its next line: write them
                // now, so that a test that reads the log after asking for the status sees them.
                host::flushLog();
                std::lock_guard<std::mutex> guard(mLock);
                // probeStatus() reads these fields back by position, so the order here and there
                // must change together. The record goes last, preceded by its length.
                reply->writeInt32(mHolding.load());
                reply->writeInt32(mArrived.load());
                reply->writeInt32(mMostOneway.load());
                reply->writeInt32(static_cast<int32_t>(mLastOnewayUid));
                reply->writeInt32(mLastOnewayPid);
                reply->writeInt32(static_cast<int32_t>(mRecord.size()));
                for (int32_t r : mRecord) reply->writeInt32(r);
                return NO_ERROR;
            }
            case kProbeBig: {
                const int32_t n = data.readInt32();
                // A negative count would turn into a huge size in the cast to size_t below.
                if (n < 0) return BAD_VALUE;
                void* const out = reply->writeInplace(static_cast<size_t>(n));
                if (out == NULL) return NO_MEMORY;
                memset(out, 0x42, static_cast<size_t>(n));
                return NO_ERROR;
            }
            case kProbeStop: {
                const int graceMs = data.readInt32();
                // Shutting down waits for calls in progress, and this request is one of them. A
                // detached thread lets it return and be answered instead of waiting for itself.
                std::thread([graceMs] { stopAndExit(graceMs, ""); }).detach();
                return NO_ERROR;
            }
            default:
                return BBinder::onTransact(code, data, reply, flags);
        }
    }

private:
    // Counts the one-way calls that run at once, and keeps the last one's sender.
    struct OnewayScope {
        OnewayScope(TransportProbe* p, bool oneway, IPCThreadState* self)
            : mProbe(oneway ? p : NULL) {
            if (mProbe == NULL) return;
            const int now = ++p->mOneway;
            int most = p->mMostOneway.load();
            // Raises the maximum without a lock. When another thread changed it first, the failed
            // exchange reloads most, and the loop ends once the stored value is at least now: with
            // now 2 and a stored 3, nothing is written.
            while (now > most && !p->mMostOneway.compare_exchange_weak(most, now)) {
            }
            std::lock_guard<std::mutex> guard(p->mLock);
            p->mLastOnewayUid = self->getCallingUid();
            p->mLastOnewayPid = self->getCallingPid();
        }
        ~OnewayScope() {
            if (mProbe != NULL) {
                usleep(200);  // long enough for a rival run at once to show
                --mProbe->mOneway;
            }
        }
        TransportProbe* const mProbe;
    };

    // The caller's identity belongs to the thread that serves the call, so this must run on that
    // thread, before onTransact() returns.
    status_t echo(const Parcel& data, Parcel* reply) {
        IPCThreadState* const self = IPCThreadState::self();
        reply->writeInt32(static_cast<int32_t>(self->getCallingUid()));
        reply->writeInt32(self->getCallingPid());
        reply->writeInt32(static_cast<int32_t>(data.dataSize()));
        return NO_ERROR;
    }

    const std::string mReleasePath;
    std::mutex mLock;
    std::atomic<int> mHolding{0}, mArrived{0}, mOneway{0}, mMostOneway{0};
    uid_t mLastOnewayUid = 0;
    pid_t mLastOnewayPid = -1;
    std::vector<int32_t> mRecord;
};

}  // namespace

// Returns in the parent as soon as the child is started, perhaps before the service is published.
// In the child, the lambda returns only when a setup step fails, with 101 for the descriptor limit
// and 102 for publishing.
ProbeProcess::ProbeProcess(const test::BinderDir& dir, const ProbeOptions& options)
    : mReleasePath(dir.path() + "/release"), mPid(-1) {
    char tmpl[] = "/tmp/vsim-e2e-log-XXXXXX";
    const int logFd = mkstemp(tmpl);
    mLogPath = tmpl;
    // Files left by an earlier probe in the same directory would release the first held call at
    // once, or make waitHolding() succeed too early.
    unlink(mReleasePath.c_str());
    unlink((mReleasePath + "-holding").c_str());
    mPid = startChild([&] {
        // putenv() keeps the pointer it is given, so each string is a copy that is never freed.
        for (const std::string& e : options.env) putenv(strdup(e.c_str()));
        host::reloadSettings();  // forked, not exec'd: the parent's settings until now
        dup2(logFd, 2);
        if (options.spareFds >= 0 || options.fileLimit >= 0) {
            // fileLimit wins when both options are set. Soft and hard limits are lowered together.
            const rlim_t n = options.fileLimit >= 0 ? static_cast<rlim_t>(options.fileLimit)
                                                    : limitLeaving(options.spareFds);
            const rlimit limit = {n, n};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 101;
        }
        if (options.stopOnSigterm) {
            // Blocked here, so in every thread started from now on; taken by one of its own.
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            // Threads inherit the mask of the thread that creates them, so this must come before
            // the first one starts. Otherwise SIGTERM could reach a thread that has it unblocked
            // and end the process by default, without the orderly stop.
            pthread_sigmask(SIG_BLOCK, &term, NULL);
            std::thread([term] {
                int sig;
                sigwait(&term, &sig);
                stopAndExit(kBoundMs, " on SIGTERM");
            }).detach();
        }
        for (uid_t uid : options.grants) {
            host::grantPermission(String16("com.quilvo.permission.VSIM"), uid);
        }
        sp<TransportProbe> probe = new TransportProbe(mReleasePath);
        // The thread count is set before the pool starts, and the pool starts only once the name
        // is registered.
        ProcessState::self()->setThreadPoolMaxThreadCount(options.threads);
        if (defaultServiceManager()->addService(String16("probe"), probe) != NO_ERROR) return 102;
        ProcessState::self()->startThreadPool();
        IPCThreadState::self()->flushCommands();  // the manager's reply, before this thread idles
        for (;;) pause();
    });
    close(logFd);
}

ProbeProcess::~ProbeProcess() {
    if (mPid > 0) {
        kill(mPid, SIGKILL);
        waitpid(mPid, NULL, 0);
    }
    unlink(mLogPath.c_str());
}

bool ProbeProcess::waitReady() {
    return eventually([] { return serviceAnswers("probe"); });
}

std::string ProbeProcess::log() const {
    std::ifstream in(mLogPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int ProbeProcess::openFds() const {
    return openFdsOf(mPid);
}

// The file's existence is the whole message; its content is not used. Held calls notice it at
// their next poll, so a hold() that follows at once can remove it before they look.
void ProbeProcess::release() {
    const int fd = open(mReleasePath.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

// Watches a file instead of asking for the status, so it works even when the held call occupies
// the probe's only thread. hold() leaves the marker in place, so this tells of the first held
// call; for later ones, use the status counts.
bool ProbeProcess::waitHolding() {
    return eventually([this] { return exists(mReleasePath + "-holding"); });
}

void ProbeProcess::hold() {
    unlink(mReleasePath.c_str());
}

int ProbeProcess::waitExit() {
    for (const double end = nowMs() + kBoundMs; mPid > 0;) {
        int status;
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
            // Once reaped, the pid may be reused by another process, so it is forgotten here and
            // the destructor sends no signal to it. After a timeout it stays set, and the
            // destructor kills and reaps the child.
            mPid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (nowMs() > end) return -2;
        usleep(5000);
    }
    return -1;
}

sp<IBinder> probeBinder() {
    return serviceBinder("probe");
}

// The request always starts with arg, so a payload below 4 still sends 4 bytes. Without a reply
// parcel from the caller, the answer goes into a local one and is dropped.
status_t probeCall(const sp<IBinder>& binder, uint32_t code, size_t payload, int32_t arg,
                   uint32_t flags, Parcel* reply) {
    Parcel data, discarded;
    data.writeInt32(arg);
    if (payload > 4) {
        void* const rest = data.writeInplace(payload - 4);
        if (rest == NULL) return NO_MEMORY;
        memset(rest, 0x5a, payload - 4);
    }
    return binder->transact(code, data, reply != NULL ? reply : &discarded, flags);
}

ProbeStatus probeStatus(const sp<IBinder>& binder) {
    ProbeStatus s;
    Parcel reply;
    // A failed call leaves the defaults of -1, so a test polling for a count such as holding == 1
    // simply keeps waiting.
    if (probeCall(binder, kProbeStatus, 4, 0, 0, &reply) != NO_ERROR) return s;
    s.holding = reply.readInt32();
    s.arrived = reply.readInt32();
    s.mostOneway = reply.readInt32();
    s.lastOnewayUid = static_cast<uid_t>(reply.readInt32());
    s.lastOnewayPid = reply.readInt32();
    const int32_t n = reply.readInt32();
    for (int32_t i = 0; i < n; ++i) s.record.push_back(reply.readInt32());
    return s;
}

// Failed calls are timed too and count towards the figures. The median is the element at n / 2
// after sorting, the third smallest of 4; with no calls both figures stay 0.
Latency measureCalls(const std::string& what, int n, const std::function<bool()>& call) {
    std::vector<double> ms;
    Latency l = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const double start = nowMs();
        if (!call()) ++l.failed;
        ms.push_back(nowMs() - start);
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        l.medianMs = ms[ms.size() / 2];
        l.worstMs = ms.back();
    }
    printf("[ figures  ] %s: %d calls, median %.3f ms, worst %.3f ms, %d failed\n", what.c_str(), n,
           l.medianMs, l.worstMs, l.failed);
    fflush(stdout);
    return l;
}

std::vector<uint8_t> rawFrame(uint32_t code, uint32_t flags, size_t payload, uint32_t seq) {
    // Everything is filled with 0x5a first, then the header is written over the front, which
    // leaves exactly the payload bytes with that value.
    std::vector<uint8_t> bytes(host::kFrameHeaderSize + payload, 0x5a);
    host::encodeFrameHeader(host::FrameHeader{host::kFrameMagic, host::FRAME_TRANSACTION, code,
                                              flags, static_cast<uint32_t>(payload), seq},
                            bytes.data());
    return bytes;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        // send() may take only part of the buffer, hence the offset. MSG_NOSIGNAL turns a closed
        // peer into an error return, where SIGPIPE would end the test process.
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

int connectServed(const std::string& path) {
    const int fd = test::connectUnix(path);
    uint32_t code;
    // The greeting is consumed here, so the caller's next read starts with what follows it. The
    // caller owns the returned descriptor; in the other cases it is closed below.
    if (fd >= 0 && test::readGreeting(fd, &code) && code == test::kGreetingServed) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

int runBounded(const std::function<int()>& body, int ms) {
    const pid_t pid = startChild(body);
    for (const double end = nowMs() + ms;;) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (nowMs() > end) {
            // SIGKILL cannot be caught, so the blocking waitpid() after it ends and leaves no
            // zombie.
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
            return -2;
        }
        usleep(2000);
    }
}

// The switch is skipped when the process already runs as uid, since an unprivileged process could
// not make it. After body() the child stays in pause(), which keeps its connections open until the
// destructor kills it.
Attacker::Attacker(const std::function<void()>& body, uid_t uid) {
    mPid = startChild([&] {
        if (uid != static_cast<uid_t>(-1) && uid != getuid() && !test::becomeUser(uid)) return 100;
        body();
        for (;;) pause();
    });
}

Attacker::~Attacker() {
    kill(mPid, SIGKILL);
    waitpid(mPid, NULL, 0);
}

uid_t attackerUid() {
    return getuid() == 0 ? nobodyUid() : getuid();
}

// Returns -1 when the directory cannot be opened, for instance because the process is gone. Asked
// about the calling process itself, the count includes the descriptor that opendir() holds.
int openFdsOf(pid_t pid) {
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == NULL) return -1;
    int n = 0;
    while (readdir(d) != NULL) ++n;
    closedir(d);
    return n - 2;  // . and ..
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

int countLogged(const std::string& log, const std::string& what) {
    int n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(what) == std::string::npos) continue;
        // The log's limit counts lines of one kind past the first few into "... N similar lines".
        const size_t summary = line.find(" ... ");
        // The 5 skips " ... " itself, and atoi() stops at the first character after the number.
        // Three plain matching lines and one holding " ... 7 similar lines" add up to 10.
        n += summary != std::string::npos ? atoi(line.c_str() + summary + 5) : 1;
    }
    return n;
}

}  // namespace e2e
}  // namespace android
