// vsim-load: load and fault tests against vsim-service over the host transport, on this machine
// only, each phase bounded in count and time.
//
//   mixed         N client processes make M mixed transactions each; every reply is checked
//                 against what the client sent and what the example service does with it.
//   client-kill   clients keep checking replies while other clients are killed (SIGKILL) in the
//                 middle of calls and of frames; the service must keep answering correctly and
//                 let go of the dead clients' connections.
//   service-kill  the service is killed (SIGKILL) under load; every pending call must return,
//                 failed, within a bound, and nothing may hang.
//   rss           the service's resident memory before and after T transactions.
//
// Usage: vsim-load --service PATH [--full] [--phase NAME]...
// Each service runs in a private binder directory (VSIM_BINDER_DIR) that is removed at the end.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <android/log.h>
#include <binder/IServiceManager.h>
#include <vsim/IVSIMService.h>

#include "SimLayout.h"
#include "host/transport/BinderDirectory.h"
#include "host/transport/WireFormat.h"

using namespace android;
using namespace vsim_example;

namespace {

const char kName[] = "vsim-load";

long long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

[[noreturn]] void die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "vsim-load: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    exit(1);
}

// ---------------------------------------------------------------------------
// What the example service answers, computed on the client side.

// A small deterministic generator, one per client.
class Random {
public:
    explicit Random(uint64_t seed) : mState(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    uint32_t next() {
        mState ^= mState << 13;
        mState ^= mState >> 7;
        mState ^= mState << 17;
        return static_cast<uint32_t>(mState >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint64_t mState;
};

// One SIM a client owns: its IMSI is its own, so nobody else changes it.
struct OwnSim {
    std::string imsi;
    uint32_t version = 0;  // 0 until uploaded
    std::vector<unsigned char> info;
    uint32_t ops = 0;
};

std::vector<unsigned char> makeInfo(uint32_t version, const std::string& imsi, Random& rnd) {
    std::vector<unsigned char> info(version == 1 ? SIM_INFO_V1_SIZE : SIM_INFO_V2_SIZE);
    for (unsigned char& b : info) b = static_cast<unsigned char>(rnd.next());
    memcpy(info.data(), &version, 4);
    memset(info.data() + kInfoImsi, 0, kImsiLen);
    memcpy(info.data() + kInfoImsi, imsi.data(), imsi.size());
    return info;
}

std::string field(const unsigned char* p, size_t len) {
    size_t n = 0;
    while (n < len && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The record the service must send for |sim|, but for the |active| word, which every client's
// sim_op() changes.
bool recordMatches(const OwnSim& sim, const unsigned char* r) {
    const unsigned char* info = sim.info.data();
    uint32_t version, active, ops;
    memcpy(&version, r, 4);
    memcpy(&active, r + kRecordActive, 4);
    memcpy(&ops, r + kRecordOps, 4);
    if (version != sim.version || (active != 0 && active != 1) || ops != sim.ops) return false;
    if (field(r + kRecordImsi, kImsiLen) != sim.imsi) return false;
    if (memcmp(r + kRecordIccid, info + kInfoIccid, kIccidLen) != 0) return false;
    if (memcmp(r + kRecordSpn, info + kInfoSpn, kSpnLen) != 0) return false;
    if (memcmp(r + kRecordProfile, info + kInfoProfile, kRecordProfileLen) != 0) return false;
    if (version != 1 && memcmp(r + kRecordApn, info + kInfoApn, kRecordApnLen) != 0) return false;
    return true;
}

// ---------------------------------------------------------------------------
// A client: mixed transactions, each reply checked.

struct Tally {
    long long calls = 0;
    long long wrong = 0;   // a reply that does not match what was sent
    long long failed = 0;  // a call that did not reach the service
    long long lastReturnMs = 0;
    long long slowestMs = 0;
};

class Client {
public:
    Client(int id, const sp<IVSIMService>& vsim) : mId(id), mRnd(id + 1), mVsim(vsim) {
        for (int s = 0; s < kSims; ++s) {
            char imsi[32];
            snprintf(imsi, sizeof(imsi), "9%06u%08u", static_cast<unsigned>(id) % 1000000u,
                     static_cast<unsigned>(s));
            mSims[s].imsi = imsi;
        }
    }

    // Uploads every SIM of this client and learns what the service keeps across uploads (the
    // count of operations), so that a client can take over the SIMs of an earlier one with the
    // same id. False when the service did not take them.
    bool prime();

    // One transaction of a random kind. False when the reply was wrong; *failed says whether
    // the call looked like one that did not get through.
    bool step(bool* failed);

private:
    static const int kSims = 4;

    bool check(bool ok, bool* failed, bool looksFailed) {
        *failed = !ok && looksFailed;
        return ok;
    }
    bool stringIs(char* s, const std::string& want, bool* failed) {
        const bool ok = s != NULL && want == s;
        *failed = s == NULL;
        free(s);
        return ok;
    }

    int mId;
    Random mRnd;
    sp<IVSIMService> mVsim;
    OwnSim mSims[kSims];
};

bool Client::prime() {
    for (OwnSim& sim : mSims) {
        std::vector<unsigned char> info = makeInfo(1, sim.imsi, mRnd);
        if (mVsim->sim_add_v1(info.data()) != 0) return false;
        sim.version = 1;
        sim.info = info;
        unsigned char* r = mVsim->sim_get(sim.imsi.c_str());
        if (r == NULL) return false;
        memcpy(&sim.ops, r + kRecordOps, 4);
        const bool ok = recordMatches(sim, r);
        free(r);
        if (!ok) return false;
    }
    return true;
}

bool Client::step(bool* failed) {
    *failed = false;
    OwnSim& sim = mSims[mRnd.below(kSims)];
    switch (mRnd.below(12)) {
        case 0:
        case 1: {  // upload, in a version of its own choosing
            const uint32_t version = 1 + mRnd.below(3);
            std::vector<unsigned char> info = makeInfo(version, sim.imsi, mRnd);
            int status;
            if (version == 1) {
                status = mVsim->sim_add_v1(info.data());
            } else if (version == 2) {
                status = mVsim->sim_add_v2(info.data());
            } else {
                status = mVsim->sim_add_v3(info.data());
            }
            if (status == 0) {
                sim.version = version;
                sim.info = info;
            }
            return check(status == 0, failed, status == DEAD_OBJECT);
        }
        case 2: {  // a block whose version does not fit its size is refused by the library
            std::vector<unsigned char> info = makeInfo(2, sim.imsi, mRnd);
            const int status = mVsim->sim_add_v1(info.data());
            return check(status == ERR_SIM_INFO_INVALID, failed, status == DEAD_OBJECT);
        }
        case 3:
        case 4: {  // lookup
            unsigned char* r = mVsim->sim_get(sim.imsi.c_str());
            bool ok;
            if (sim.version == 0) {
                ok = r == NULL;
            } else {
                ok = r != NULL && recordMatches(sim, r);
                *failed = r == NULL;
            }
            free(r);
            return ok;
        }
        case 5: {  // operation
            const int status = mVsim->sim_op(sim.imsi.c_str());
            const int want = sim.version == 0 ? NAME_NOT_FOUND : 0;
            if (status == 0) ++sim.ops;
            return check(status == want, failed, status == DEAD_OBJECT);
        }
        case 6:
        case 7: {  // authentication with a block, or without one
            if (sim.version == 0) {
                char* s = mVsim->auth(sim.imsi.c_str(), "00A4");
                // A SIM the service does not hold gives no result: indistinguishable from a
                // failed call, so it only counts as wrong when a result came back.
                const bool ok = s == NULL;
                free(s);
                return ok;
            }
            char apdu[24];
            snprintf(apdu, sizeof(apdu), "80%08X", mRnd.next());
            std::vector<unsigned char> block(mRnd.below(64));
            for (unsigned char& b : block) b = static_cast<unsigned char>(mRnd.next());
            uint64_t h = digest(kDigestSeed, sim.info.data() + kInfoKi, kKeyLen);
            h = digest(h, apdu, strlen(apdu));
            if (!block.empty()) h = digest(h, block.data(), block.size());
            char want[160];
            snprintf(want, sizeof(want), "res=%016llx imsi=%s apdu=%s block=%zu bytes",
                     static_cast<unsigned long long>(h), sim.imsi.c_str(), apdu, block.size());
            char* s = block.empty()
                              ? mVsim->auth(sim.imsi.c_str(), apdu)
                              : mVsim->auth(sim.imsi.c_str(), apdu,
                                            static_cast<unsigned int>(block.size()), block.data());
            return stringIs(s, want, failed);
        }
        case 8: {  // enrollment: a counter shared by all clients, and the argument echoed
            const int arg = 1 + static_cast<int>(mRnd.below(65536));
            char* s = mVsim->enroll(arg);
            unsigned n;
            int echoed = 0;
            unsigned long long token;
            const bool ok =
                    s != NULL &&
                    sscanf(s, "enrollment %u: %d bytes, token %16llx", &n, &echoed, &token) == 3 &&
                    echoed == arg;
            *failed = s == NULL;
            free(s);
            return ok;
        }
        case 9: {  // refused enrollment argument
            char* s = mVsim->enroll(-static_cast<int>(mRnd.below(1000)));
            const bool ok = s == NULL;
            free(s);
            return ok;
        }
        case 10: {  // how many SIMs: at least the ones this client holds, at most the cap
            int held = 0;
            for (const OwnSim& o : mSims) held += o.version != 0;
            const int v = mVsim->get_value();
            return check(v >= held && v <= 1024, failed, v == 0);
        }
        default: {
            char* s = mVsim->get_text();
            const bool ok = s != NULL && strncmp(s, "vsim example service: ", 22) == 0;
            *failed = s == NULL;
            free(s);
            return ok;
        }
    }
}

sp<IVSIMService> connect() {
    sp<IBinder> binder = defaultServiceManager()->getService(String16(kName));
    if (binder == NULL) return NULL;
    return IVSIMService::asInterface(binder);
}

// ---------------------------------------------------------------------------
// Processes

struct Child {
    pid_t pid = -1;
    int pipe = -1;
};

// Runs |body| in a child process that reports its tally through a pipe.
Child spawn(const std::function<Tally()>& body) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) die("pipe: %s", strerror(errno));
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) die("fork: %s", strerror(errno));
    if (pid == 0) {
        close(fds[0]);
        const Tally t = body();
        const ssize_t n = write(fds[1], &t, sizeof(t));
        _exit(n == static_cast<ssize_t>(sizeof(t)) ? 0 : 1);
    }
    close(fds[1]);
    return Child{pid, fds[0]};
}

// Waits for |c| until |deadlineMs|; false (and the child killed) when it did not finish, or
// finished without a report.
bool collect(Child& c, long long deadlineMs, Tally* out) {
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) break;
        if (nowMs() > deadlineMs) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &status, 0);
            close(c.pipe);
            return false;
        }
        usleep(2000);
    }
    const ssize_t n = read(c.pipe, out, sizeof(*out));
    close(c.pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == static_cast<ssize_t>(sizeof(*out));
}

class Service {
public:
    Service(const std::string& path, int threads) {
        char tmpl[] = "/tmp/vsim-load-XXXXXX";
        if (mkdtemp(tmpl) == NULL) die("mkdtemp: %s", strerror(errno));
        mDir = tmpl;
        setenv("VSIM_BINDER_DIR", mDir.c_str(), 1);
        const std::string uid = std::to_string(getuid());
        const std::string n = std::to_string(threads);
        mPid = fork();
        if (mPid < 0) die("fork: %s", strerror(errno));
        if (mPid == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execl(path.c_str(), path.c_str(), "--name", kName, "--grant", uid.c_str(), "--threads",
                  n.c_str(), static_cast<char*>(NULL));
            _exit(127);
        }
        const long long end = nowMs() + 10000;
        while (defaultServiceManager()->checkService(String16(kName)) == NULL) {
            int status;
            if (waitpid(mPid, &status, WNOHANG) == mPid) die("%s did not start", path.c_str());
            if (nowMs() > end) die("%s did not publish \"%s\" within 10 s", path.c_str(), kName);
            usleep(20000);
        }
    }
    ~Service() {
        kill9();
        unlink((mDir + "/" + kName).c_str());
        rmdir(mDir.c_str());
    }
    pid_t pid() const { return mPid; }
    std::string socket() const { return mDir + "/" + kName; }
    void kill9() {
        if (mPid <= 0) return;
        kill(mPid, SIGKILL);
        waitpid(mPid, NULL, 0);
        mPid = -1;
    }
    long rssKb() const { return statusField("VmRSS:"); }
    int openFds() const {
        std::string dir = "/proc/" + std::to_string(mPid) + "/fd";
        int n = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (readdir(d) != NULL) ++n;
            closedir(d);
        }
        return n;
    }

private:
    long statusField(const char* key) const {
        FILE* f = fopen(("/proc/" + std::to_string(mPid) + "/status").c_str(), "r");
        if (f == NULL) return -1;
        char line[256];
        long value = -1;
        while (fgets(line, sizeof(line), f) != NULL) {
            if (strncmp(line, key, strlen(key)) == 0) value = strtol(line + strlen(key), NULL, 10);
        }
        fclose(f);
        return value;
    }

    std::string mDir;
    pid_t mPid;
};

// Mixed transactions: |calls| per client, or until |untilMs| when |calls| is 0.
Tally runClient(int id, long long calls, long long untilMs) {
    Tally t;
    sp<IVSIMService> vsim = connect();
    if (vsim == NULL) {
        t.failed = 1;
        return t;
    }
    Client client(id, vsim);
    if (!client.prime()) {
        t.wrong = 1;
        return t;
    }
    while (calls > 0 ? t.calls < calls : nowMs() < untilMs) {
        bool failed;
        const long long start = nowMs();
        const bool ok = client.step(&failed);
        const long long end = nowMs();
        ++t.calls;
        t.slowestMs = std::max(t.slowestMs, end - start);
        if (!ok) ++(failed ? t.failed : t.wrong);
    }
    return t;
}

struct Settings {
    std::string service;
    bool full = false;
};

int sFailures = 0;

void verdict(bool ok, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    printf("  %s ", ok ? "ok  " : "FAIL");
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    fflush(stdout);
    if (!ok) ++sFailures;
}

// ---------------------------------------------------------------------------
// Phases

void phaseMixed(const Settings& s) {
    const int clients = s.full ? 64 : 16;
    const long long calls = s.full ? 10000 : 1000;
    printf("mixed: %d clients x %lld mixed transactions\n", clients, calls);
    Service service(s.service, 15);
    const long long start = nowMs();
    std::vector<Child> children;
    for (int c = 0; c < clients; ++c) {
        children.push_back(spawn([c, calls] { return runClient(c, calls, 0); }));
    }
    Tally sum;
    int lost = 0;
    for (Child& c : children) {
        Tally t;
        if (!collect(c, start + 600 * 1000, &t)) {
            ++lost;
            continue;
        }
        sum.calls += t.calls;
        sum.wrong += t.wrong;
        sum.failed += t.failed;
        sum.slowestMs = std::max(sum.slowestMs, t.slowestMs);
    }
    const long long ms = std::max(1LL, nowMs() - start);
    printf("  %lld transactions in %lld ms (%lld/s), slowest %lld ms\n", sum.calls, ms,
           sum.calls * 1000 / ms, sum.slowestMs);
    verdict(lost == 0, "every client finished (%d did not)", lost);
    verdict(sum.calls == clients * calls, "%lld of %lld transactions made", sum.calls,
            clients * calls);
    verdict(sum.wrong == 0 && sum.failed == 0, "every reply correct (%lld wrong, %lld failed)",
            sum.wrong, sum.failed);
}

// A client that is killed in the middle of something: a stream of large calls, or a frame cut
// halfway, on a connection of its own.
Child victim(const std::string& socketPath, int kind, int id) {
    return spawn([socketPath, kind, id] {
        Tally t;
        if (kind == 0) {
            sp<IVSIMService> vsim = connect();
            if (vsim == NULL) return t;
            std::vector<unsigned char> block(256 * 1024, static_cast<unsigned char>(id));
            for (;;) free(vsim->auth("900000000000001", "00A4", block.size(), block.data()));
        }
        // Announce a transaction of 64 KiB and send only part of it.
        const int fd = host::connectTo(socketPath);
        if (fd < 0) return t;
        std::vector<uint8_t> frame(host::kFrameHeaderSize + 1024, 0x5a);
        host::encodeFrameHeader(host::FrameHeader{host::kFrameMagic, host::FRAME_TRANSACTION,
                                                  IVSIMService::GET_VALUE, 0, 64 * 1024},
                                frame.data());
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) return t;
        for (;;) pause();
    });
}

void phaseClientKill(const Settings& s) {
    const int checkers = s.full ? 16 : 4;
    const int victims = s.full ? 400 : 40;
    printf("client-kill: %d checking clients while %d clients are killed mid-call\n", checkers,
           victims);
    Service service(s.service, 15);
    {
        // Settle the service's own descriptors before counting them.
        sp<IVSIMService> vsim = connect();
        if (vsim != NULL) vsim->get_value();
    }
    const int baseline = service.openFds();
    const long long start = nowMs();
    const long long checkUntil = start + (s.full ? 60000 : 8000);
    std::vector<Child> children;
    for (int c = 0; c < checkers; ++c) {
        children.push_back(spawn([c, checkUntil] { return runClient(1000 + c, 0, checkUntil); }));
    }
    Random rnd(7);
    int killed = 0;
    for (int v = 0; v < victims && nowMs() < checkUntil - 500; ++v) {
        Child c = victim(service.socket(), v % 2, v);
        usleep(1000 * (2 + rnd.below(30)));  // long enough to be inside a call or a frame
        kill(c.pid, SIGKILL);
        waitpid(c.pid, NULL, 0);
        close(c.pipe);
        ++killed;
    }
    Tally sum;
    int lost = 0;
    for (Child& c : children) {
        Tally t;
        if (!collect(c, checkUntil + 30000, &t)) {
            ++lost;
            continue;
        }
        sum.calls += t.calls;
        sum.wrong += t.wrong;
        sum.failed += t.failed;
    }
    printf("  %d clients killed; %lld checked transactions meanwhile\n", killed, sum.calls);
    verdict(lost == 0, "every checking client finished (%d did not)", lost);
    verdict(sum.calls > 0 && sum.wrong == 0 && sum.failed == 0,
            "every reply correct while clients died (%lld wrong, %lld failed)", sum.wrong,
            sum.failed);

    // Afterwards the service still answers, and the dead clients' connections are gone.
    Tally after = runClient(2000, 200, 0);
    verdict(after.calls == 200 && after.wrong == 0 && after.failed == 0,
            "the service answers correctly afterwards");
    int fds = service.openFds();
    for (long long end = nowMs() + 15000; fds > baseline + 2 && nowMs() < end;) {
        usleep(50000);
        fds = service.openFds();
    }
    verdict(fds <= baseline + 2, "its descriptors come back: %d before, %d after", baseline, fds);
}

void phaseServiceKill(const Settings& s) {
    const int clients = s.full ? 64 : 16;
    const long long boundMs = 5000;
    printf("service-kill: the service is killed under %d clients\n", clients);
    Service service(s.service, 15);
    std::vector<Child> children;
    for (int c = 0; c < clients; ++c) {
        children.push_back(spawn([c] {
            Tally t;
            sp<IVSIMService> vsim = connect();
            if (vsim == NULL) return t;
            Client client(3000 + c, vsim);
            // Until the first call that fails; the bound only stops a hang.
            for (const long long end = nowMs() + 120000; nowMs() < end;) {
                bool failed;
                const long long start = nowMs();
                const bool ok = client.step(&failed);
                ++t.calls;
                if (!ok) {
                    ++(failed ? t.failed : t.wrong);
                    t.lastReturnMs = nowMs();
                    t.slowestMs = t.lastReturnMs - start;
                    break;
                }
            }
            // Later calls fail at once.
            const long long start = nowMs();
            const int status = vsim->sim_op("900000000000001");
            if (status != DEAD_OBJECT) ++t.wrong;
            t.slowestMs = std::max(t.slowestMs, nowMs() - start);
            return t;
        }));
    }
    usleep((s.full ? 3000 : 1000) * 1000);
    const long long killedAt = nowMs();
    service.kill9();
    long long lastReturn = killedAt;
    int lost = 0, early = 0;
    long long calls = 0, wrong = 0;
    for (Child& c : children) {
        Tally t;
        if (!collect(c, killedAt + boundMs + 5000, &t)) {
            ++lost;
            continue;
        }
        calls += t.calls;
        wrong += t.wrong;
        if (t.failed == 0 || t.lastReturnMs < killedAt) ++early;
        lastReturn = std::max(lastReturn, t.lastReturnMs);
    }
    printf("  %lld transactions before the kill; the last pending call returned %lld ms after it\n",
           calls, lastReturn - killedAt);
    verdict(lost == 0, "no client hangs (%d did not finish within %lld ms)", lost, boundMs + 5000);
    verdict(lastReturn - killedAt <= boundMs, "every pending call returned within %lld ms",
            boundMs);
    verdict(early == 0 && wrong == 0,
            "replies were correct up to the kill, and calls failed only after it (%d early, "
            "%lld wrong)",
            early, wrong);
}

void phaseRss(const Settings& s) {
    const long long total = s.full ? 1000000 : 100000;
    const int clients = 16, rounds = 4;
    printf("rss: the service's resident memory over %lld transactions\n", total);
    Service service(s.service, 15);
    // The same clients every round, so that the service's store holds the same SIMs throughout.
    auto run = [&](long long n) {
        std::vector<Child> children;
        for (int c = 0; c < clients; ++c) {
            children.push_back(
                    spawn([c, n, clients] { return runClient(5000 + c, n / clients, 0); }));
        }
        Tally sum;
        for (Child& c : children) {
            Tally t;
            if (!collect(c, nowMs() + 900 * 1000, &t)) ++sum.failed;
            sum.calls += t.calls;
            sum.wrong += t.wrong;
            sum.failed += t.failed;
        }
        return sum;
    };
    const long idle = service.rssKb();
    // A warm-up fills the store, the allocator's pools and the threads' stacks and buffers.
    Tally sum = run(total / 10);
    const long before = service.rssKb();
    printf("  RSS %ld KiB idle, %ld KiB after a warm-up of %lld transactions\n", idle, before,
           sum.calls);
    const long long start = nowMs();
    long long calls = 0;
    long after = before, afterFirst = before;
    for (int r = 1; r <= rounds; ++r) {
        const Tally t = run(total / rounds);
        calls += t.calls;
        sum.wrong += t.wrong;
        sum.failed += t.failed;
        after = service.rssKb();
        if (r == 1) afterFirst = after;
        printf("  RSS %ld KiB after %lld transactions\n", after, calls);
    }
    const long long ms = std::max(1LL, nowMs() - start);
    printf("  %lld transactions in %lld ms (%lld/s)\n", calls, ms, calls * 1000 / ms);
    verdict(calls >= total - clients * rounds && sum.wrong + sum.failed == 0,
            "every reply correct (%lld wrong, %lld failed)", sum.wrong, sum.failed);
    // A leak grows with the count; what the allocator keeps settles within the first round.
    verdict(after - afterFirst <= 1024,
            "growth over the last %d rounds: %ld KiB (at most 1024); %ld KiB from the warm-up",
            rounds - 1, after - afterFirst, after - before);
}

void discardLog(const struct __android_logger_data*, const char*) {}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    std::vector<std::string> phases;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full") {
            s.full = true;
        } else if (a == "--service" && i + 1 < argc) {
            s.service = argv[++i];
        } else if (a == "--phase" && i + 1 < argc) {
            phases.push_back(argv[++i]);
        } else {
            fprintf(stderr,
                    "usage: vsim-load --service PATH [--full] "
                    "[--phase mixed|client-kill|service-kill|rss]...\n");
            return 2;
        }
    }
    if (s.service.empty()) die("--service PATH is needed");
    if (phases.empty()) phases = {"mixed", "client-kill", "service-kill", "rss"};
    // The transport logs every lost connection, which this tool makes on purpose.
    __android_log_set_logger(discardLog);
    signal(SIGPIPE, SIG_IGN);
    setenv("VSIM_BINDER_WAIT_MS", "10000", 1);

    const long long start = nowMs();
    for (const std::string& p : phases) {
        if (p == "mixed") {
            phaseMixed(s);
        } else if (p == "client-kill") {
            phaseClientKill(s);
        } else if (p == "service-kill") {
            phaseServiceKill(s);
        } else if (p == "rss") {
            phaseRss(s);
        } else {
            die("unknown phase %s", p.c_str());
        }
    }
    printf("vsim-load: %s in %lld s\n", sFailures == 0 ? "passed" : "FAILED",
           (nowMs() - start) / 1000);
    return sFailures == 0 ? 0 : 1;
}
