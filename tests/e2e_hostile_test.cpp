// End to end: what any local user can do to a service's socket without a grant (stall, trickle,
// leave replies unread, hold connections, use up descriptors, get itself hung up on) costs
// granted callers nothing; a client can bound its wait for a stopped service; and the sender a
// service sees is the one of each transaction, not of the connection. One file for every
// hostile caller of the sockets, longer than most: its cases share the probe, the attackers and
// their checks, which the admission's cases need as the others do.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <binder/BpBinder.h>
#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "e2e_fixture.h"
#include "e2e_transport_support.h"
#include "host/sockets/SocketRef.h"
#include "host/sockets/WireFormat.h"
#include "support/Clock.h"
#include "support/UnixSocket.h"
#include "support/WireFrames.h"

namespace android {
namespace e2e {
namespace {

status_t getValue(const sp<IBinder>& binder) {
    Parcel data, reply;
    data.writeInterfaceToken(IVSIMService::descriptor);
    return binder->transact(IVSIMService::GET_VALUE, data, &reply);
}

// The peer closed |fd| (seen without reading what it sent).
bool closedByPeer(int fd, int waitMs = 0) {
    pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, waitMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The process is stopped (by SIGSTOP), as /proc says.
bool stopped(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == NULL) return false;
    char state = 0;
    const bool read = fscanf(f, "%*d (%*[^)]) %c", &state) == 1;
    fclose(f);
    return read && state == 'T';
}

// A ping on a raw connection, answered: the service took the connection and serves it.
bool pingAnswered(int fd) {
    if (!sendAll(fd, rawFrame(IBinder::PING_TRANSACTION, 0, 0, 9))) return false;
    uint8_t buf[host::kFrameHeaderSize + 4];
    size_t got = 0;
    while (got < sizeof(buf)) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, kBoundMs) <= 0) return false;
        const ssize_t n = recv(fd, buf + got, sizeof(buf) - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    host::FrameHeader h;
    return host::parseFrameHeader(buf, sizeof(buf), 4, &h) == NO_ERROR && h.seq == 9;
}

// Counts its binderDied() calls.
class CountingRecipient : public IBinder::DeathRecipient {
public:
    void binderDied(const wp<IBinder>&) override { ++mCalls; }
    int calls() const { return mCalls.load(); }

private:
    std::atomic<int> mCalls{0};
};

// One byte at a time between a test and its child, each way; a wait ends after the bound.
class Steps {
public:
    Steps() {
        if (pipe2(mToChild, O_CLOEXEC) != 0 || pipe2(mToParent, O_CLOEXEC) != 0) abort();
    }
    ~Steps() {
        for (int fd : {mToChild[0], mToChild[1], mToParent[0], mToParent[1]}) close(fd);
    }
    bool tellChild() { return write(mToChild[1], "s", 1) == 1; }
    bool tellParent() { return write(mToParent[1], "s", 1) == 1; }
    bool fromParent() { return heard(mToChild[0]); }
    bool fromChild() { return heard(mToParent[0]); }

private:
    static bool heard(int fd) {
        pollfd p = {fd, POLLIN, 0};
        char c;
        return poll(&p, 1, kBoundMs) > 0 && read(fd, &c, 1) == 1;
    }
    int mToChild[2];
    int mToParent[2];
};

bool becomeUser(uid_t uid) {
    return uid == static_cast<uid_t>(-1) || uid == getuid() || test::becomeUser(uid);
}

class HostileTest : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& env, int threads) {
        mService.reset(new test::ServiceProcess("vsim"));
        ASSERT_TRUE(mService->exec({vsimServicePath(), "--grant", std::to_string(getuid()),
                                    "--threads", std::to_string(threads)},
                                   env));
        ASSERT_TRUE(mService->waitReady(kBoundMs)) << mService->log();
        mBinder = serviceBinder("vsim");
        ASSERT_TRUE(mBinder != NULL);
    }

    test::BinderDir mDir{"vsim-e2e"};
    std::unique_ptr<test::ServiceProcess> mService;
    sp<IBinder> mBinder;
};

// Sixteen connections of a user without the grant, each stalled, trickling or not reading, hold
// no Binder thread: with two of them, granted calls are answered throughout.
TEST_F(HostileTest, SlowPeersHoldNoThread) {
    SKIP_ON_DRIVER("half-sent frames on a socket");
    start({"VSIM_BINDER_FRAME_TIMEOUT_MS=1000", "VSIM_BINDER_MAX_CONNECTIONS_PER_UID=1000"}, 2);
    const std::string path = mDir.socket("vsim");
    const std::vector<uint8_t> frame = rawFrame(IVSIMService::GET_VALUE, 0, 64);
    const std::vector<uint8_t> pings = [] {
        std::vector<uint8_t> b;
        for (int i = 0; i < 4096; ++i) {
            const std::vector<uint8_t> f = rawFrame(IBinder::PING_TRANSACTION, 0, 0, i);
            b.insert(b.end(), f.begin(), f.end());
        }
        return b;
    }();
    struct Attack {
        const char* what;
        int tickMs;
        std::function<void(int fd, int steps)> step;
    };
    const Attack attacks[] = {
            {"one byte of a header, then nothing", 50,
             [&](int fd, int steps) {
                 if (steps == 0) send(fd, frame.data(), 1, MSG_NOSIGNAL);
             }},
            {"a byte of a frame every 100 ms", 100,
             [&](int fd, int steps) {
                 if (static_cast<size_t>(steps) + 1 < frame.size()) {
                     send(fd, frame.data() + steps, 1, MSG_NOSIGNAL);
                 }
             }},
            {"pipelined pings, replies never read", 50,
             [&](int fd, int steps) {
                 if (steps == 0) send(fd, pings.data(), pings.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
             }},
    };
    host::setCallTimeoutMillis(kBoundMs / 4);
    ASSERT_EQ(NO_ERROR, getValue(mBinder));
    measureCalls("granted GET_VALUE, no attack", 50, [&] { return getValue(mBinder) == NO_ERROR; });
    const int before = openFdsOf(mService->pid());
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.what);
        int during;
        {
            Attacker attacker(
                    [&] {
                        test::keepDialling(path, 16, a.tickMs, false, [&](int fd, size_t* steps) {
                            a.step(fd, static_cast<int>((*steps)++));
                        });
                    },
                    attackerUid());
            ASSERT_TRUE(eventually([&] { return openFdsOf(mService->pid()) >= before + 16; }));
            const Latency l = measureCalls(std::string("granted GET_VALUE during: ") + a.what, 50,
                                           [&] { return getValue(mBinder) == NO_ERROR; });
            EXPECT_EQ(0, l.failed) << mService->log();
            during = openFdsOf(mService->pid());
        }
        EXPECT_TRUE(eventually([&] { return openFdsOf(mService->pid()) <= before; }));
        printf("[ figures  ] service descriptors: %d before, %d during, %d after\n", before, during,
               openFdsOf(mService->pid()));
    }
    host::setCallTimeoutMillis(-1);
}

// Clients that call back to back keep a Binder thread each while they do, but never the last one:
// with eight of them busy on a service of two threads, another client is answered throughout.
TEST_F(HostileTest, BusyCallersLeaveAThreadForOthers) {
    SKIP_ON_DRIVER("the socket server's staying wait");
    start({}, 2);
    const std::string path = mDir.socket("vsim");
    // Short enough that a starved service fails the test in seconds, not minutes.
    host::setCallTimeoutMillis(kBoundMs / 10);
    ASSERT_EQ(NO_ERROR, getValue(mBinder));
    {
        // Pings need no grant: any local user can keep a connection this busy.
        Attacker attacker(
                [&] {
                    std::vector<std::thread> callers;
                    for (int i = 0; i < 8; ++i) {
                        callers.emplace_back([&] {
                            for (;;) {
                                const int fd = connectServed(path);
                                while (fd >= 0 && pingAnswered(fd)) {
                                }
                                if (fd >= 0) close(fd);
                                usleep(1000);
                            }
                        });
                    }
                    for (std::thread& t : callers) t.join();
                },
                attackerUid());
        usleep(100 * 1000);  // the callers are at it
        const Latency l = measureCalls("granted GET_VALUE beside eight busy callers", 20,
                                       [&] { return getValue(mBinder) == NO_ERROR; });
        EXPECT_EQ(0, l.failed) << mService->log();
    }
    host::setCallTimeoutMillis(-1);
}

// A frame must arrive whole within the frame timeout from its first byte, however it trickles; a
// connection that carries nothing goes after the idle timeout.
TEST_F(HostileTest, DeadlinesDropStalledAndIdleConnections) {
    SKIP_ON_DRIVER("the socket server's deadlines");
    start({"VSIM_BINDER_FRAME_TIMEOUT_MS=500", "VSIM_BINDER_IDLE_TIMEOUT_MS=700"}, 2);
    const std::vector<uint8_t> frame = rawFrame(IVSIMService::GET_VALUE, 0, 64);
    struct Case {
        const char* what;
        size_t bytesAtOnce;  // sent first
        bool trickles;       // then a byte every 100 ms
        const char* logged;
    };
    const Case cases[] = {
            {"half a header", host::kFrameHeaderSize / 2, false, "no whole frame within 500 ms"},
            {"a header and part of its payload", host::kFrameHeaderSize + 8, false,
             "no whole frame within 500 ms"},
            {"a byte every 100 ms", 1, true, "no whole frame within 500 ms"},
            {"nothing at all", 0, false, NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = test::connectUnix(mDir.socket("vsim"));
        ASSERT_GE(fd, 0);
        const long long start = test::monotonicMs();
        size_t sent = c.bytesAtOnce;
        if (sent > 0) {
            ASSERT_EQ(static_cast<ssize_t>(sent), send(fd, frame.data(), sent, 0));
        }
        bool closed = false;
        while (!closed && test::monotonicMs() - start < kBoundMs) {
            closed = closedByPeer(fd, 100);
            if (c.trickles && sent + 1 < frame.size())
                send(fd, frame.data() + sent++, 1, MSG_NOSIGNAL);
        }
        EXPECT_TRUE(closed);
        printf("[ figures  ] %s: dropped after %lld ms\n", c.what, test::monotonicMs() - start);
        close(fd);
        if (c.logged != NULL) {
            // The service may log its reason just after it closed the connection.
            EXPECT_TRUE(eventually([&] {
                return mService->log().find(c.logged) != std::string::npos;
            })) << mService->log();
        }
        EXPECT_EQ(NO_ERROR, getValue(mBinder));
    }
}

// A uid holds at most VSIM_BINDER_MAX_CONNECTIONS_PER_UID connections; the next are closed at
// once and logged once, and other uids are served meanwhile.
TEST_F(HostileTest, ConnectionsPerUidAreCapped) {
    SKIP_ON_DRIVER("the socket server's connections per uid");
    if (getuid() != 0) GTEST_SKIP() << "needs root to hold connections as another uid";
    start({"VSIM_BINDER_MAX_CONNECTIONS_PER_UID=4"}, 2);
    const std::string path = mDir.socket("vsim");
    const int result = runInChild(
            [&] {
                std::vector<int> held;
                for (int i = 0; i < 4; ++i) {
                    held.push_back(connectServed(path));
                    if (held.back() < 0 || !pingAnswered(held.back())) return 10 + i;
                }
                const int fifth = test::connectUnix(path);
                if (fifth < 0 || !closedByPeer(fifth, kBoundMs)) return 20;
                close(fifth);
                close(held.back());
                held.pop_back();
                // Once the service sees the one that went, there is room for another.
                for (long long end = test::monotonicMs() + kBoundMs;; usleep(20 * 1000)) {
                    const int fd = connectServed(path);
                    if (fd >= 0 && pingAnswered(fd)) break;
                    if (fd >= 0) close(fd);
                    if (test::monotonicMs() > end) return 30;
                }
                return 0;
            },
            nobodyUid());
    EXPECT_EQ(0, result) << mService->log();
    EXPECT_EQ(NO_ERROR, getValue(mBinder));
    // The service's log is written by a thread of its own, a moment after the event.
    EXPECT_TRUE(eventually([&] { return countOf(mService->log(), "the most one uid may") > 0; }));
    EXPECT_EQ(1, countOf(mService->log(), "the most one uid may")) << mService->log();
}

// Out of descriptors, a service serves the connections it has, turns new clients away at once,
// says so once, and accepts again when descriptors come back. (Only a granted uid can take them
// all: those granted nothing hold a quarter at most.)
TEST_F(HostileTest, RunningOutOfDescriptorsStopsNothing) {
    SKIP_ON_DRIVER("the socket server's accepting");
    ProbeOptions options;
    options.env = {"VSIM_BINDER_MAX_CONNECTIONS_PER_UID=1000"};
    options.spareFds = 24;
    options.grants = {attackerUid()};
    ProbeProcess probe(mDir, options);
    ASSERT_TRUE(probe.waitReady()) << probe.log();
    sp<IBinder> binder = probeBinder();
    ASSERT_EQ(NO_ERROR, probeCall(binder, kProbeEcho));  // its connection is open from now on
    const int before = probe.openFds();
    const std::string path = mDir.socket("probe");
    int during;
    {
        Attacker attacker(
                [&] {
                    std::vector<int> held;
                    for (int i = 0; i < 64; ++i) held.push_back(test::connectUnix(path));
                },
                attackerUid());
        ASSERT_TRUE(eventually([&] {
            return probe.log().find("turning clients away") != std::string::npos;
        })) << probe.log();
        // Turned away: accepted and closed at once, without an answer.
        const int fd = test::connectUnix(path);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(closedByPeer(fd, kBoundMs));
        close(fd);
        during = probe.openFds();
        const Latency l =
                measureCalls("probe echo on a connection held while out of descriptors", 50,
                             [&] { return probeCall(binder, kProbeEcho) == NO_ERROR; });
        EXPECT_EQ(0, l.failed);
    }
    EXPECT_TRUE(eventually([&] {
        const int fd = connectServed(path);
        const bool served = fd >= 0 && pingAnswered(fd);
        if (fd >= 0) close(fd);
        return served;
    })) << probe.log();
    printf("[ figures  ] probe descriptors: %d before, %d out of them, %d after\n", before, during,
           probe.openFds());
    EXPECT_TRUE(eventually([&] {
        return countOf(probe.log(), "accepting clients of \"probe\" again") > 0;
    })) << probe.log();
    const std::string log = probe.log();
    EXPECT_EQ(1, countOf(log, "turning clients away")) << log;
    EXPECT_EQ(1, countOf(log, "accepting clients of \"probe\" again")) << log;
}

// A uid granted nothing whose connection the service hung up for cause is held back: its new
// connections are turned away at once with a greeting that says so, counted and not logged one
// by one, and a call of it fails without a death; a repeat holds it back twice as long. The
// service's own uid and a granted one are never held back.
TEST_F(HostileTest, UidsHungUpForCauseAreHeldBack) {
    SKIP_ON_DRIVER("the sockets' admission");
    if (getuid() != 0) GTEST_SKIP() << "needs root to misbehave as uids of its own";
    const uid_t kGranted = 45201;
    ProbeOptions options;
    // Long enough that the next connection comes within the hold on a loaded machine.
    options.env = {"VSIM_BINDER_HOLD_BACK_MS=3000", "VSIM_BINDER_FRAME_TIMEOUT_MS=300"};
    options.grants = {kGranted};
    ProbeProcess probe(mDir, options);
    ASSERT_TRUE(probe.waitReady()) << probe.log();
    const std::string path = mDir.socket("probe");
    const std::vector<uint8_t> overShare = rawFrame(kProbeEcho, 0, 100 * 1000);
    const std::vector<uint8_t> garbage(64, 0xee);
    struct Case {
        const char* what;
        uid_t uid;
        const std::vector<uint8_t>& bytes;
        size_t sent;  // of |bytes|
        bool heldBack;
    };
    const Case cases[] = {
            {"a frame beyond its share", 45301, overShare, host::kFrameHeaderSize, true},
            {"garbage", 45302, garbage, garbage.size(), true},
            {"a deadline passed", 45303, garbage, 4, true},
            {"garbage from a granted uid", kGranted, garbage, garbage.size(), false},
            {"garbage from the service's own uid", getuid(), garbage, garbage.size(), false},
    };
    const int kTries = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, runInChild(
                             [&] {
                                 const int fd = connectServed(path);
                                 if (fd < 0) return 10;
                                 if (send(fd, c.bytes.data(), c.sent, MSG_NOSIGNAL) !=
                                     static_cast<ssize_t>(c.sent)) {
                                     return 11;
                                 }
                                 if (!closedByPeer(fd, kBoundMs)) return 12;
                                 close(fd);
                                 for (int i = 0; i < kTries; ++i) {
                                     const int next = test::connectUnix(path);
                                     uint32_t code;
                                     if (next < 0 || !test::readGreeting(next, &code)) return 13;
                                     close(next);
                                     const uint32_t want = c.heldBack ? test::kGreetingHeldBack
                                                                      : test::kGreetingServed;
                                     if (code != want) return 14;
                                 }
                                 if (!c.heldBack) return 0;
                                 // A call waits out no hold this long: turned away, not dead.
                                 host::setCallTimeoutMillis(500);
                                 sp<IBinder> binder = probeBinder();
                                 if (binder == NULL) return 15;
                                 if (probeCall(binder, kProbeEcho) != FAILED_TRANSACTION) return 16;
                                 return binder->isBinderAlive() ? 0 : 17;
                             },
                             c.uid));
        // Others are served meanwhile.
        const int fd = connectServed(path);
        EXPECT_TRUE(fd >= 0 && pingAnswered(fd));
        if (fd >= 0) close(fd);
    }
    const std::string first = "uid " + std::to_string(cases[0].uid);
    // Once its hold is over, it is served again; the next hang-up holds it back twice as long.
    EXPECT_TRUE(eventually([&] {
        return probe.log().find(first + " is held back no more") != std::string::npos;
    })) << probe.log();
    EXPECT_EQ(0, runInChild(
                         [&] {
                             const int fd = connectServed(path);
                             if (fd < 0) return 10;
                             send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
                             return closedByPeer(fd, kBoundMs) ? 0 : 11;
                         },
                         cases[0].uid));
    EXPECT_TRUE(eventually([&] {
        return probe.log().find("holding " + first + " back for 6000 ms (2 in a row)") !=
               std::string::npos;
    })) << probe.log();
    const std::string log = probe.log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "uid " + std::to_string(c.uid);
        if (!c.heldBack) {
            EXPECT_EQ(0, countOf(log, "holding " + uid + " back")) << log;
            continue;
        }
        // One line when the hold begins, one when it ends, however many were turned away.
        EXPECT_NE(std::string::npos, log.find("holding " + uid + " back for 3000 ms (1 in a row)"))
                << log;
        EXPECT_TRUE(eventually([&] {
            return countOf(probe.log(), uid + " is held back no more") > 0;
        })) << probe.log();
        EXPECT_EQ(1, countOf(probe.log(), uid + " is held back no more")) << probe.log();
    }
}

// The uids granted nothing hold at most a quarter of the connections that the service's
// descriptor limit allows, however many they are: four of them, at 64 connections each, leave
// the rest to the service's own uid and granted ones, at a limit of 64 as at 256.
TEST_F(HostileTest, UngrantedUidsHoldAQuarterOfTheDescriptors) {
    SKIP_ON_DRIVER("the sockets' admission");
    if (getuid() != 0) GTEST_SKIP() << "needs root to crowd as uids of their own";
    const uid_t kGranted = 45201;
    for (const int limit : {64, 256}) {
        SCOPED_TRACE(testing::Message() << "ulimit -n " << limit);
        test::BinderDir dir("vsim-e2e");
        ProbeOptions options;
        options.fileLimit = limit;
        options.grants = {kGranted};
        ProbeProcess probe(dir, options);
        ASSERT_TRUE(probe.waitReady()) << probe.log();
        sp<IBinder> kept = probeBinder();
        ASSERT_EQ(NO_ERROR, probeCall(kept, kProbeEcho));
        const std::string path = dir.socket("probe");
        int counts[2];  // each crowding uid says how many it holds
        ASSERT_EQ(0, pipe2(counts, O_CLOEXEC));
        std::vector<std::unique_ptr<Attacker>> crowd;
        for (uid_t uid = 45311; uid < 45315; ++uid) {
            crowd.emplace_back(new Attacker(
                    [&] {
                        std::vector<int> held;
                        int served = 0;
                        for (int i = 0; i < 64; ++i) {
                            const int fd = test::connectUnix(path);
                            uint32_t code = test::kGreetingStopping;
                            if (fd >= 0 && test::readGreeting(fd, &code) &&
                                code == test::kGreetingServed) {
                                held.push_back(fd);
                                ++served;
                            } else if (fd >= 0) {
                                close(fd);
                                // Turned away for the quarter, and nothing else.
                                if (code != test::kGreetingOutOfDescriptors) served = -1000;
                            }
                        }
                        (void)!write(counts[1], &served, sizeof(served));
                    },
                    uid));
        }
        int held = 0;
        for (size_t i = 0; i < crowd.size(); ++i) {
            pollfd p = {counts[0], POLLIN, 0};
            int n = -1000;
            ASSERT_EQ(1, poll(&p, 1, kBoundMs));
            ASSERT_EQ(static_cast<ssize_t>(sizeof(n)), read(counts[0], &n, sizeof(n)));
            held += n;
        }
        close(counts[0]);
        close(counts[1]);
        EXPECT_EQ(limit / 4, held) << probe.log();
        EXPECT_TRUE(eventually([&] {
            return countOf(probe.log(), "a quarter of what the descriptor limit allows") == 1;
        })) << probe.log();
        // The granted are served, on new connections as on a kept one.
        EXPECT_EQ(NO_ERROR, probeCall(kept, kProbeEcho));
        std::vector<int> fresh;
        for (int i = 0; i < 8; ++i) {
            fresh.push_back(connectServed(path));
            EXPECT_TRUE(fresh.back() >= 0 && pingAnswered(fresh.back())) << probe.log();
        }
        for (int fd : fresh) {
            if (fd >= 0) close(fd);
        }
        EXPECT_EQ(
                0,
                runInChild([] { return probeCall(probeBinder(), kProbeEcho) == NO_ERROR ? 0 : 1; },
                           kGranted));
        printf("[ figures  ] ulimit -n %d: the crowd holds %d connections, the probe %d "
               "descriptors\n",
               limit, held, probe.openFds());
    }
}

// A service that turns a connection away says why, and that is no death: the call waits and
// tries again within its timeout, then fails with FAILED_TRANSACTION; a death link holds; once
// the service lets the client in, the same reference is served, and only the service's end is
// a death.
TEST_F(HostileTest, ATurnedAwayClientWaitsAndFailsWithoutADeath) {
    SKIP_ON_DRIVER("the sockets' connection caps and greetings");
    struct Case {
        const char* what;
        std::vector<std::string> env;
        int spareFds;
        uid_t client;  // and the holder's uid when |sameUid|
        bool sameUid;
        const char* logged;
        uint32_t greeting;
    };
    const uid_t nobody = nobodyUid();
    const Case cases[] = {
            {"its uid holds the most connections",
             {"VSIM_BINDER_MAX_CONNECTIONS_PER_UID=4"},
             -1,
             nobody,
             true,
             "the most one uid may",
             test::kGreetingTooManyConnections},
            {"the service is out of descriptors",
             {"VSIM_BINDER_MAX_CONNECTIONS_PER_UID=1000"},
             24,
             getuid(),
             false,
             "turning clients away",
             test::kGreetingOutOfDescriptors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sameUid && getuid() != 0) {
            printf("skipped \"%s\": needs root to hold connections as another uid\n", c.what);
            continue;
        }
        test::BinderDir dir("vsim-e2e");
        ProbeOptions options;
        options.env = c.env;
        options.spareFds = c.spareFds;
        // Granted: the uids granted nothing hold a quarter of the descriptors at most.
        if (!c.sameUid) options.grants = {attackerUid()};
        std::unique_ptr<ProbeProcess> probe(new ProbeProcess(dir, options));
        ASSERT_TRUE(probe->waitReady()) << probe->log();
        const std::string path = dir.socket("probe");
        std::unique_ptr<Attacker> holder(new Attacker(
                [&] {
                    std::vector<int> held;
                    for (int i = 0; i < 64; ++i) held.push_back(test::connectUnix(path));
                },
                c.sameUid ? c.client : attackerUid()));
        ASSERT_TRUE(eventually([&] { return probe->log().find(c.logged) != std::string::npos; }))
                << probe->log();

        Steps steps;
        const pid_t client = startChild([&] {
            if (!becomeUser(c.client)) return 100;
            // What came free since the holder filled the service (the test's own first
            // connection, closed as the service may notice only now) is taken here, until a
            // connection is turned away.
            std::vector<int> taken;
            uint32_t code = test::kGreetingServed;
            for (int i = 0; i < 64 && code == test::kGreetingServed; ++i) {
                const int fd = test::connectUnix(path);
                if (fd < 0 || !test::readGreeting(fd, &code)) return 10;
                if (code == test::kGreetingServed) {
                    taken.push_back(fd);
                } else {
                    close(fd);
                }
            }
            if (code != c.greeting) return 11;
            // Long enough for a loaded machine to greet the first try: a call that was never
            // answered in time is TIMED_OUT.
            host::setCallTimeoutMillis(2000);
            sp<IBinder> binder = probeBinder();
            if (binder == NULL) return 12;
            sp<CountingRecipient> recipient = new CountingRecipient;
            if (binder->linkToDeath(recipient) != NO_ERROR) return 13;
            if (probeCall(binder, kProbeEcho) != FAILED_TRANSACTION) return 14;
            if (!binder->isBinderAlive() || recipient->calls() != 0) return 15;
            if (!steps.tellParent() || !steps.fromParent()) return 16;  // let in
            host::setCallTimeoutMillis(kBoundMs);
            if (probeCall(binder, kProbeEcho) != NO_ERROR) return 17;
            if (recipient->calls() != 0) return 18;
            if (!steps.tellParent() || !steps.fromParent()) return 19;  // the service ended
            if (!eventually([&] { return recipient->calls() > 0; })) return 20;
            if (recipient->calls() != 1 || binder->isBinderAlive()) return 21;
            return probeCall(binder, kProbeEcho) == DEAD_OBJECT ? 0 : 22;
        });
        // The child's status says where it stopped when it stops early.
        bool going = steps.fromChild();
        holder.reset();
        going = going && steps.tellChild() && steps.fromChild();
        const std::string log = probe->log();
        probe.reset();
        if (going) steps.tellChild();
        EXPECT_EQ(0, waitChild(client, test::Deadline(kBoundMs))) << log;
    }
}

// Connecting is part of the call: a service whose listen queue stays full (it is stopped) holds
// a call no longer than the call timeout.
TEST_F(HostileTest, ConnectingIsBoundedByTheCallTimeout) {
    SKIP_ON_DRIVER("the call timeout and a socket's listen queue");
    ProbeProcess probe(mDir);
    ASSERT_TRUE(probe.waitReady()) << probe.log();
    const std::string path = mDir.socket("probe");
    kill(probe.pid(), SIGSTOP);
    ASSERT_TRUE(eventually([&] { return stopped(probe.pid()); }));
    const std::vector<int> queued = test::fillListenQueue(path);
    ASSERT_FALSE(queued.empty());
    const long long start = test::monotonicMs();
    EXPECT_EQ(0, runBounded([&] {
                  host::setCallTimeoutMillis(300);
                  sp<IBinder> binder = new BpBinder(new host::SocketRef(path));
                  return probeCall(binder, kProbeEcho) == TIMED_OUT ? 0 : 1;
              }));
    printf("[ figures  ] a call with a 300 ms timeout to a full listen queue (%zu queued): "
           "returned after %lld ms\n",
           queued.size(), test::monotonicMs() - start);
    kill(probe.pid(), SIGCONT);
    for (int fd : queued) close(fd);
}

// A client that does not take its replies is dropped once they pass the bound, or once one has
// waited the frame timeout; the second is logged once, with the client's uid and pid.
TEST_F(HostileTest, UnreadRepliesEndTheirConnection) {
    SKIP_ON_DRIVER("replies left unread on a socket");
    struct Case {
        const char* what;
        std::vector<std::string> env;
        const char* logged;
    };
    const Case cases[] = {
            {"past the bound",
             {"VSIM_BINDER_MAX_UNREAD_REPLY_BYTES=65536", "VSIM_BINDER_FRAME_TIMEOUT_MS=60000"},
             "bytes of replies unread"},
            {"past the frame timeout", {"VSIM_BINDER_FRAME_TIMEOUT_MS=500"}, "reply was not taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BinderDir dir("vsim-e2e");
        ProbeOptions options;
        options.env = c.env;
        ProbeProcess probe(dir, options);
        ASSERT_TRUE(probe.waitReady()) << probe.log();
        const int fd = test::connectUnix(dir.socket("probe"));
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> request = rawFrame(kProbeBig, 0, 4);
        const int32_t size = 512 * 1024;
        memcpy(request.data() + host::kFrameHeaderSize, &size, 4);
        const long long start = test::monotonicMs();
        ASSERT_TRUE(sendAll(fd, request));
        EXPECT_TRUE(closedByPeer(fd, kBoundMs));
        printf("[ figures  ] replies unread %s: dropped after %lld ms\n", c.what,
               test::monotonicMs() - start);
        close(fd);
        EXPECT_TRUE(eventually([&] { return probe.log().find(c.logged) != std::string::npos; }));
        const std::string log = probe.log();
        EXPECT_EQ(1, countOf(log, c.logged)) << log;
        const std::string who =
                "uid " + std::to_string(getuid()) + " pid " + std::to_string(getpid());
        EXPECT_NE(std::string::npos, log.find(who)) << log;
        EXPECT_EQ(NO_ERROR, probeCall(probeBinder(), kProbeEcho));
    }
}

// A call to a service that stopped answering returns TIMED_OUT after the call timeout, set in
// the environment before the first call or through the host's setter; the reference then serves
// again once the service does.
TEST_F(HostileTest, CallTimeoutEndsTheWaitForAStoppedService) {
    SKIP_ON_DRIVER("the call timeout; on the driver a call waits as on a device");
    start({}, 2);
    ASSERT_EQ(NO_ERROR, getValue(mBinder));
    kill(mService->pid(), SIGSTOP);
    ASSERT_TRUE(eventually([&] { return stopped(mService->pid()); }));
    struct Case {
        const char* what;
        std::function<void()> set;
    };
    const Case cases[] = {
            {"VSIM_BINDER_CALL_TIMEOUT_MS",
             [] {
                 setenv("VSIM_BINDER_CALL_TIMEOUT_MS", "300", 1);
                 host::reloadSettings();  // a forked child keeps its parent's settings
             }},
            {"setCallTimeoutMillis", [] { host::setCallTimeoutMillis(300); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, runBounded([&] {
                      c.set();
                      sp<IBinder> b = serviceBinder("vsim");
                      if (b == NULL) return 10;
                      return getValue(b) == TIMED_OUT ? 0 : 11;
                  }));
    }
    host::setCallTimeoutMillis(300);
    EXPECT_EQ(TIMED_OUT, getValue(mBinder));
    kill(mService->pid(), SIGCONT);
    EXPECT_EQ(NO_ERROR, getValue(mBinder));
    EXPECT_TRUE(mBinder->isBinderAlive());
    host::setCallTimeoutMillis(-1);
}

// The service sees the sender of each transaction as the kernel reports it when it is sent:
// its effective uid, as a device does, also on a connection opened before the switch.
TEST_F(HostileTest, EachTransactionCarriesItsSendersUid) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to switch uids";
    start({}, 2);
    const uid_t nobody = nobodyUid();
    struct Case {
        const char* what;
        std::function<bool()> drop;
        std::function<bool()> regain;  // or null
    };
    const Case cases[] = {
            {"setresuid", [=] { return setresuid(nobody, nobody, nobody) == 0; }, nullptr},
            {"seteuid", [=] { return seteuid(nobody) == 0; }, [] { return seteuid(0) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, runInChild([&] {
                      sp<IVSIMService> vsim = IVSIMService::asInterface(serviceBinder("vsim"));
                      if (vsim == NULL) return 10;
                      if (vsim->sim_op("001") != NAME_NOT_FOUND) return 11;  // granted
                      if (!c.drop()) return 12;
                      if (vsim->sim_op("001") != PERMISSION_DENIED) return 13;
                      if (c.regain && (!c.regain() || vsim->sim_op("001") != NAME_NOT_FOUND)) {
                          return 14;
                      }
                      return 0;
                  }));
    }
    const std::string refusal =
            "Permission Denial: can't use the VSIM Service uid=" + std::to_string(nobody);
    EXPECT_TRUE(eventually([&] { return mService->log().find(refusal) != std::string::npos; }))
            << mService->log();
}

}  // namespace
}  // namespace e2e
}  // namespace android
