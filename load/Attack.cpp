// The attack phase: uids granted nothing attack vsim-service's socket in every way the transport
// has to bound, one attack after another, while granted callers go on calling. It prints figures
// and, for each attack and for all, whether they met their aims; a miss fails nothing, since the
// figures depend on the machine.
#include "Attack.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <vsim/IVSIMService.h>

#include "DriverAttack.h"
#include "Granted.h"
#include "Operations.h"
#include "ServiceRun.h"
#include "support/BinderDir.h"
#include "support/ChildProcess.h"
#include "support/Clock.h"
#include "support/Deadline.h"
#include "support/ProcessStats.h"
#include "support/UnixSocket.h"
#include "support/WireFrames.h"

namespace android {
namespace load {

namespace {

// Throwaway numeric uids: two granted callers, and the attackers after them.
const uid_t kCaller = 46001;
const uid_t kUploader = 46002;
const uid_t kFirstAttacker = 47001;
const int kAttackers = 4;
const int kConnections = 64;
// How often each connection of an attacker takes a step; what the service sends back is dropped.
const int kTickMs = 2;

const int kCalls = 200;   // granted GET_VALUE calls per attack
const int kUploads = 30;  // granted one-way SIM_ADDs per attack
const int kCallTimeoutMs = 2000;

// The aims that each attack's figures are held to.
const double kAimMedianMs = 5;
const double kAimWorstMs = 50;
const double kAimLogKibPerMinute = 1024;
const long kAimPeakKb = 2 * 1016 + 16 * 1024;  // two frames in progress, and the service's own
const long kAimAfterKb = 2 * 1024;

const size_t kWholeBuffer = 1040384;
const size_t kOnewayHalf = 520192;
// The most a uid granted nothing may hold: 64 KiB, counted as the receive buffer counts.
const size_t kUngrantedMost = 65456;

enum Kind { STALLED, STALLED_SMALL, WHOLE, ONEWAY, REFUSALS, GARBAGE, IDLE };

struct Attack {
    const char* what;
    Kind kind;
    rlim_t fileLimit = 0;  // the service's RLIMIT_NOFILE when not 0
};

// Four uids at the most connections one uid may hold add up to all of it.
const rlim_t kFewDescriptors = 256;

const Attack kAttacks[] = {
        {"frames announced at 1,040,384 bytes, the last byte withheld", STALLED},
        {"frames announced at 65,456 bytes (what one may hold), the last byte withheld",
         STALLED_SMALL},
        {"whole frames of 1,040,384 bytes", WHOLE},
        {"one-way frames of 520,192 bytes", ONEWAY},
        {"refusal floods, synchronous and one-way calls in turn", REFUSALS},
        {"garbage frames, redialling after every drop", GARBAGE},
        {"idle connections, the service at ulimit -n 256", IDLE, kFewDescriptors},
};

// vsim-service, granting kCaller and kUploader, with its stderr into a pipe that a thread drains
// at |drainBytesPerSecond| (0: as fast as it comes), counting what came.
class LoggedService {
public:
    LoggedService(const std::string& path, long drainBytesPerSecond, rlim_t fileLimit)
        : mDir("vsim-load"), mRate(drainBytesPerSecond) {
        if (!mDir.ok()) die("no binder directory");
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) die("pipe: %s", strerror(errno));
        mPid = fork();
        if (mPid < 0) die("fork: %s", strerror(errno));
        if (mPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(fds[1], 2);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1);
            // The service's own cap, not the one the other phases lift.
            setenv("VSIM_BINDER_MAX_CONNECTIONS_PER_UID", "64", 1);
            const rlimit files = {fileLimit, fileLimit};
            if (fileLimit != 0 && setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
            const std::string caller = std::to_string(kCaller);
            const std::string uploader = std::to_string(kUploader);
            execl(path.c_str(), path.c_str(), "--name", kServiceName, "--grant", caller.c_str(),
                  "--grant", uploader.c_str(), "--threads", "15", static_cast<char*>(NULL));
            _exit(127);
        }
        close(fds[1]);
        mPipe = fds[0];
        mDrain = std::thread([this] { drain(); });
        if (connect() == NULL) {
            stop();
            die("%s did not publish \"%s\"", path.c_str(), kServiceName);
        }
    }
    ~LoggedService() { stop(); }

    pid_t pid() const { return mPid; }
    std::string socket() const { return mDir.socket(kServiceName); }
    long long logBytes() const { return mBytes.load(); }

private:
    void drain() {
        char buf[65536];
        for (;;) {
            // Once the service is gone, what is left in the pipe goes at once.
            const bool slow = mRate > 0 && !mStopping.load();
            size_t want = sizeof(buf);
            if (slow) want = std::min(want, static_cast<size_t>(std::max(1L, mRate / 10)));
            const ssize_t n = read(mPipe, buf, want);
            if (n <= 0) return;
            mBytes += n;
            if (slow) usleep(100 * 1000);
        }
    }
    void stop() {
        mStopping.store(true);
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, NULL, 0);
            mPid = -1;
        }
        if (mDrain.joinable()) mDrain.join();
        if (mPipe >= 0) close(mPipe);
        mPipe = -1;
    }

    test::BinderDir mDir;
    const long mRate;
    pid_t mPid = -1;
    int mPipe = -1;
    std::thread mDrain;
    std::atomic<long long> mBytes{0};
    std::atomic<bool> mStopping{false};
};

// Sends what the socket takes of |frame| from |*at| on, up to |end|; then starts over when
// |again|.
void sendSome(int fd, const std::vector<uint8_t>& frame, size_t end, bool again, size_t* at) {
    if (*at >= end) {
        if (!again) return;
        *at = 0;
    }
    const ssize_t n = send(fd, frame.data() + *at, end - *at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) *at += static_cast<size_t>(n);
}

[[noreturn]] void attack(Kind kind, const std::string& path) {
    switch (kind) {
        case STALLED:
        case STALLED_SMALL:
        case WHOLE:
        case ONEWAY: {
            const size_t size = kind == ONEWAY          ? kOnewayHalf
                                : kind == STALLED_SMALL ? kUngrantedMost
                                                        : kWholeBuffer;
            const uint32_t flags = kind == ONEWAY ? IBinder::FLAG_ONEWAY : 0;
            std::vector<uint8_t> frame =
                    test::frameHeader(test::kWireMagic, test::kWireTransaction,
                                      IVSIMService::GET_VALUE, flags, static_cast<uint32_t>(size));
            frame.resize(frame.size() + size, 0x5a);
            const bool stalls = kind == STALLED || kind == STALLED_SMALL;
            const size_t end = stalls ? frame.size() - 1 : frame.size();
            test::keepDialling(path, kConnections, kTickMs, true,
                               [&](int fd, size_t* at) { sendSome(fd, frame, end, !stalls, at); });
            break;
        }
        case IDLE:
            test::keepDialling(path, kConnections, kTickMs, true, [](int, size_t*) {});
            break;
        case GARBAGE: {
            const std::vector<uint8_t> garbage(64, 0xee);
            test::keepDialling(path, kConnections, kTickMs, true, [&](int fd, size_t* at) {
                sendSome(fd, garbage, garbage.size(), false, at);
            });
            break;
        }
        case REFUSALS: {
            sp<IBinder> binder = defaultServiceManager()->checkService(String16(kServiceName));
            std::vector<std::thread> threads;
            for (int t = 0; t < kConnections && binder != NULL; ++t) {
                threads.emplace_back([binder, t] {
                    for (uint32_t i = t;; ++i) {
                        Parcel data, reply;
                        data.writeInterfaceToken(IVSIMService::descriptor);
                        binder->transact(IVSIMService::GET_VALUE, data, &reply,
                                         i % 2 != 0 ? IBinder::FLAG_ONEWAY : 0);
                    }
                });
            }
            for (std::thread& t : threads) t.join();
            break;
        }
    }
    for (;;) pause();
}

struct CallFigures {
    int calls = 0;
    int errors = 0;
    double medianMs = 0;
    double worstMs = 0;
};

struct UploadFigures {
    int sent = 0;
    int refused = 0;
    int stored = 0;
};

// How long after its span a granted caller may still go on, when its calls time out.
const long long kLateMs = 3000;

// kCalls granted GET_VALUE calls, spread over |spanMs|; those not made in time count as errors.
// With |fresh| each call is a new client's: a reference of its own from the service manager, on
// a new connection, timed from the lookup to the reply; otherwise all go through one reference
// kept from the start.
CallFigures grantedCalls(long long spanMs, bool fresh) {
    CallFigures f;
    if (!becomeUid(kCaller)) return f;
    host::setCallTimeoutMillis(kCallTimeoutMs);
    sp<IVSIMService> vsim = fresh ? NULL : connect();
    std::vector<double> ms;
    const long long start = test::monotonicMs();
    for (int i = 0; i < kCalls; ++i) {
        if (!awaitStep(start, spanMs, i, kCalls, kLateMs)) {
            f.errors += kCalls - i;
            f.calls = kCalls;
            break;
        }
        Parcel data, reply;
        data.writeInterfaceToken(IVSIMService::descriptor);
        const double before = test::monotonicNs() / 1e6;
        const sp<IBinder> binder =
                fresh ? defaultServiceManager()->checkService(String16(kServiceName))
                      : (vsim != NULL ? IInterface::asBinder(vsim) : NULL);
        const status_t err = binder == NULL
                                     ? DEAD_OBJECT
                                     : binder->transact(IVSIMService::GET_VALUE, data, &reply, 0);
        ms.push_back(test::monotonicNs() / 1e6 - before);
        ++f.calls;
        if (err != NO_ERROR) ++f.errors;
    }
    medianAndWorst(ms, &f.medianMs, &f.worstMs);
    return f;
}

// kUploads one-way SIM_ADDs spread over |spanMs|, then, once the attack is over (|checkAtMs|),
// how many the service stored.
UploadFigures grantedUploads(int round, long long spanMs, long long checkAtMs) {
    UploadFigures f;
    if (!becomeUid(kUploader)) return f;
    host::setCallTimeoutMillis(kCallTimeoutMs);
    sp<IVSIMService> vsim = connect();
    if (vsim == NULL) return f;
    Random rnd(round + 1);
    std::vector<std::string> imsis;
    const long long start = test::monotonicMs();
    for (int i = 0; i < kUploads; ++i) {
        awaitStep(start, spanMs, i, kUploads, LLONG_MAX);
        Parcel data;
        std::string imsi;
        uploadRequest(round, i, rnd, &data, &imsi);
        imsis.push_back(imsi);
        ++f.sent;
        if (IInterface::asBinder(vsim)->transact(IVSIMService::SIM_ADD, data, NULL,
                                                 IBinder::FLAG_ONEWAY) != NO_ERROR) {
            ++f.refused;
        }
    }
    const long long now = test::monotonicMs();
    if (checkAtMs > now) usleep(static_cast<useconds_t>((checkAtMs - now) * 1000));
    for (const std::string& imsi : imsis) {
        if (test::monotonicMs() > checkAtMs + kLateMs) break;
        unsigned char* const record = vsim->sim_get(imsi.c_str());
        if (record != NULL) ++f.stored;
        free(record);
    }
    return f;
}

// Granted calls on every Binder thread at once, so that the baseline holds what each thread
// keeps once it has served (its stack, its heap), as it does under any load.
void warmUp() {
    test::ReportingChild<CallFigures> child;
    child.start([] {
        CallFigures f;
        if (!becomeUid(kCaller)) return f;
        sp<IVSIMService> vsim = connect();
        std::vector<std::thread> threads;
        for (int t = 0; t < 16 && vsim != NULL; ++t) {
            threads.emplace_back([vsim] {
                for (int i = 0; i < 100; ++i) vsim->get_value();
            });
        }
        for (std::thread& t : threads) t.join();
        return f;
    });
    CallFigures ignored;
    child.collect(test::Deadline(30000), &ignored);
}

void printCalls(const char* how, bool finished, const CallFigures& f) {
    if (finished) {
        printf("    granted GET_VALUE %s: %d calls, %d errors, median %.2f ms, worst %.2f ms\n",
               how, f.calls, f.errors, f.medianMs, f.worstMs);
    } else {
        printf("    granted GET_VALUE %s: the caller did not finish\n", how);
    }
}

// What of the granted calls made |how| misses its aim, one phrase each, added to |missed|.
void missedCallAims(const char* how, bool finished, const CallFigures& calls,
                    std::vector<std::string>* missed) {
    char text[128];
    if (!finished) {
        snprintf(text, sizeof(text), "the granted caller %s did not finish", how);
        missed->push_back(text);
        return;
    }
    if (calls.errors > 0) {
        snprintf(text, sizeof(text), "%d call errors %s", calls.errors, how);
        missed->push_back(text);
    }
    if (calls.medianMs >= kAimMedianMs) {
        snprintf(text, sizeof(text), "median %.2f ms %s", calls.medianMs, how);
        missed->push_back(text);
    }
    if (calls.worstMs >= kAimWorstMs) {
        snprintf(text, sizeof(text), "worst %.2f ms %s", calls.worstMs, how);
        missed->push_back(text);
    }
}

// What of |uploads| (when |uploaded|), the log and the memory misses its aim, one phrase each.
void missedOtherAims(bool uploaded, const UploadFigures& uploads, double logKibPerMinute,
                     long peakKb, long afterKb, std::vector<std::string>* missed) {
    char text[128];
    if (!uploaded) missed->push_back("the uploader did not finish");
    if (uploaded && (uploads.refused > 0 || uploads.stored < uploads.sent)) {
        snprintf(text, sizeof(text), "%d one-way calls refused, %d of %d stored", uploads.refused,
                 uploads.stored, uploads.sent);
        missed->push_back(text);
    }
    if (logKibPerMinute >= kAimLogKibPerMinute) {
        snprintf(text, sizeof(text), "log %.0f KiB per minute", logKibPerMinute);
        missed->push_back(text);
    }
    if (peakKb >= kAimPeakKb) {
        snprintf(text, sizeof(text), "RSS %ld KiB over the baseline during", peakKb);
        missed->push_back(text);
    }
    if (afterKb > kAimAfterKb) {
        snprintf(text, sizeof(text), "RSS %ld KiB over the baseline after", afterKb);
        missed->push_back(text);
    }
}

// One attack, its figures and its verdict; true when it met every aim.
bool run(const Settings& s, const Attack& a, int round, long drainRate) {
    const long long attackMs = s.full ? 60 * 1000 : 1500;
    const long long afterMs = s.full ? 10 * 1000 : 1500;
    printf("  %s%s:\n", a.what, drainRate > 0 ? ", stderr drained at 512 B/s" : "");
    fflush(stdout);
    LoggedService service(s.service, drainRate, a.fileLimit);
    warmUp();
    usleep(200 * 1000);
    const long baseline = test::residentKb(service.pid());
    const std::string path = service.socket();

    std::vector<pid_t> attackers;
    for (int i = 0; i < kAttackers; ++i) {
        attackers.push_back(test::startChild([&, i] {
            if (!becomeUid(kFirstAttacker + i)) return 100;
            attack(a.kind, path);
        }));
    }
    usleep(200 * 1000);  // the attack is under way before the granted callers start
    const long long start = test::monotonicMs();
    const long long logBefore = service.logBytes();
    const long long end = start + attackMs;
    test::ReportingChild<CallFigures> caller;
    test::ReportingChild<CallFigures> newcomer;
    test::ReportingChild<UploadFigures> uploader;
    caller.start([&] { return grantedCalls(attackMs, false); });
    newcomer.start([&] { return grantedCalls(attackMs, true); });
    uploader.start([&] { return grantedUploads(round, attackMs, end + 500); });
    long peak = baseline;
    while (test::monotonicMs() < end) {
        peak = std::max(peak, test::residentKb(service.pid()));
        usleep(100 * 1000);
    }
    const long long logDuring = service.logBytes() - logBefore;
    for (pid_t pid : attackers) test::killChild(pid);

    CallFigures calls;
    CallFigures freshCalls;
    UploadFigures uploads;
    // Both bounded from the attack's end: a caller stuck in a call that never returns is killed.
    const test::Deadline bound = test::Deadline::at(end + 500 + kLateMs + kCallTimeoutMs + 1000);
    const bool called = caller.collect(bound, &calls);
    const bool freshCalled = newcomer.collect(bound, &freshCalls);
    const bool uploaded = uploader.collect(bound, &uploads);
    const long long attackEnd = test::monotonicMs();
    while (test::monotonicMs() < attackEnd + afterMs) usleep(100 * 1000);
    const long after = test::residentKb(service.pid());

    printCalls("on a kept reference", called, calls);
    printCalls("on new connections", freshCalled, freshCalls);
    if (uploaded) {
        printf("    granted one-way SIM_ADD: %d sent, %d refused, %d stored\n", uploads.sent,
               uploads.refused, uploads.stored);
    } else {
        printf("    granted one-way SIM_ADD: the uploader did not finish\n");
    }
    const double logPerMinute = logDuring / 1024.0 * 60000.0 / attackMs;
    printf("    log: %.1f KiB during the attack, %.0f KiB per minute\n", logDuring / 1024.0,
           logPerMinute);
    printf("    service RSS over its baseline of %ld KiB: %ld KiB at most during, %ld KiB %.1f s "
           "after\n",
           baseline, peak - baseline, after - baseline, afterMs / 1000.0);
    std::vector<std::string> missed;
    missedCallAims("on a kept reference", called, calls, &missed);
    missedCallAims("on new connections", freshCalled, freshCalls, &missed);
    missedOtherAims(uploaded, uploads, logPerMinute, peak - baseline, after - baseline, &missed);
    std::string verdict = missed.empty() ? "every aim met" : "missed:";
    for (size_t i = 0; i < missed.size(); ++i) verdict += (i == 0 ? " " : "; ") + missed[i];
    printf("    verdict: %s\n", verdict.c_str());
    fflush(stdout);
    return missed.empty();
}

}  // namespace

void phaseAttack(const Settings& s) {
    // On the kernel's driver the attacks are the driver's own.
    if (!host::binderDevice().empty()) {
        phaseDriverAttack(s);
        return;
    }
    printf("attack: %d uids granted nothing, %d connections each, against granted callers\n",
           kAttackers, kConnections);
    if (getuid() != 0) {
        printf("  skipped: needs root, to run the attackers and callers as uids of their own\n");
        return;
    }
    printf("  (aims: 0 errors, median under %.0f ms, worst under %.0f ms; no one-way call "
           "refused, all stored; log under %.0f KiB per minute; RSS under %ld KiB over the "
           "baseline during, within %ld KiB after)\n",
           kAimMedianMs, kAimWorstMs, kAimLogKibPerMinute, kAimPeakKb, kAimAfterKb);
    int round = 0;
    int met = 0;
    for (const Attack& a : kAttacks) met += run(s, a, round++, 0) ? 1 : 0;
    met += run(s, kAttacks[4], round++, 512) ? 1 : 0;
    // Figures, not a test: the status stays 0 whatever the machine gave.
    if (met == round) {
        printf("attack: every aim met in all %d attacks\n", round);
    } else {
        printf("attack: %d of %d attacks missed an aim (see their verdicts)%s\n", round - met,
               round, s.full ? "" : "; the short run's figures are rough");
    }
}

}  // namespace load
}  // namespace android
