// End to end: what each uid may hold of a service's receive buffer. A uid granted nothing holds
// 64 KiB at most, frames in progress included, so that however it sends (calls held in the
// service, one-way floods, frames left unfinished) a granted caller's call fits; a frame in
// progress is charged from its header until its deadline; memory taken by large frames goes back;
// and one-way calls to one binder take turns between uids.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "e2e_fixture.h"
#include "e2e_transport_support.h"
#include "host/sockets/WireFormat.h"
#include "support/ProcessStats.h"
#include "support/UnixSocket.h"
#include "support/WireFrames.h"

namespace android {
namespace e2e {
namespace {

// A uid the probe grants its permission to, besides this process's own.
const uid_t kGranted = 45001;

// The sanitizers' allocators keep what is freed (AddressSanitizer's quarantine) or give nothing
// back to malloc_trim() (ThreadSanitizer's): no memory goes back under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kFreedMemoryStays = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const bool kFreedMemoryStays = true;
#else
const bool kFreedMemoryStays = false;
#endif
#else
const bool kFreedMemoryStays = false;
#endif

// The line the probe logs for a frame beyond its sender's share.
const char kOverShare[] = "share of the receive buffer";

// The first |n| bytes of |frame|; false when the service hung up first.
bool sendPart(int fd, const std::vector<uint8_t>& frame, size_t n) {
    for (size_t at = 0; at < n;) {
        const ssize_t sent = send(fd, frame.data() + at, n - at, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        at += static_cast<size_t>(sent);
    }
    return true;
}

// A pipe that a child writes one byte to when it has done its part.
class Signal {
public:
    Signal() { EXPECT_EQ(0, pipe2(mFds, O_CLOEXEC)); }
    ~Signal() {
        close(mFds[0]);
        close(mFds[1]);
    }
    void raise() { (void)!write(mFds[1], "x", 1); }
    bool wait() {
        pollfd p = {mFds[0], POLLIN, 0};
        return poll(&p, 1, kBoundMs) == 1;
    }

private:
    int mFds[2];
};

class SharesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0) GTEST_SKIP() << "needs root to run callers as other uids";
    }
    void start(const std::vector<std::string>& env = {}) {
        ProbeOptions options;
        // The shares alone: the frames that these tests have refused hold no uid back.
        options.env = env;
        options.env.push_back("VSIM_BINDER_HOLD_BACK_MS=0");
        options.threads = 8;
        options.grants = {kGranted};
        mProbe.reset(new ProbeProcess(mDir, options));
        ASSERT_TRUE(mProbe->waitReady()) << mProbe->log();
        mBinder = probeBinder();
        ASSERT_TRUE(mBinder != NULL);
    }
    int refusals() const { return countLogged(mProbe->log(), kOverShare); }

    test::BinderDir mDir{"vsim-e2e"};
    std::unique_ptr<ProbeProcess> mProbe;
    sp<IBinder> mBinder;
};

// Calls of a granted caller within its share, this process's own uid (the service's) and
// another granted one: synchronous ones and a one-way one, which is stored.
void expectGrantedCallsFit(const sp<IBinder>& binder, int32_t mark) {
    EXPECT_EQ(NO_ERROR, probeCall(binder, kProbeEcho, 900 * 1000));
    EXPECT_EQ(0, runInChild(
                         [mark] {
                             sp<IBinder> b = probeBinder();
                             if (b == NULL) return 10;
                             if (probeCall(b, kProbeEcho, 250 * 1000) != NO_ERROR) return 11;
                             if (probeCall(b, kProbeRecord, 120 * 1000, mark,
                                           IBinder::FLAG_ONEWAY) != NO_ERROR) {
                                 return 12;
                             }
                             return 0;
                         },
                         kGranted));
}

bool recorded(const sp<IBinder>& binder, int32_t mark) {
    const std::vector<int32_t> r = probeStatus(binder).record;
    return std::find(r.begin(), r.end(), mark) != r.end();
}

// A uid granted nothing sends sixteen calls of 60,000 bytes at once, held in the service or
// queued one-way: it holds one, the rest are refused, and granted callers' calls fit beside it.
TEST_F(SharesTest, UngrantedCallsLeaveGrantedCallersTheirShare) {
    SKIP_ON_DRIVER("the sockets' shares of the receive buffer");
    start();
    const int kCalls = 16;
    const size_t kSize = 60 * 1000;
    struct Case {
        const char* what;
        uint32_t flags;
    };
    const Case cases[] = {
            {"synchronous calls held in the service", 0},
            {"one-way calls queued behind a held one", IBinder::FLAG_ONEWAY},
    };
    int32_t mark = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mProbe->hold();
        const int refusedBefore = refusals();
        const int arrivedBefore = probeStatus(mBinder).arrived;
        Signal sent;
        {
            Attacker attacker(
                    [&] {
                        sp<IBinder> b = probeBinder();
                        std::vector<std::thread> threads;
                        for (int i = 0; i < kCalls; ++i) {
                            threads.emplace_back(
                                    [&] { probeCall(b, kProbeHold, kSize, 0, c.flags); });
                            if (c.flags != 0) threads.back().join();  // each returns once queued
                        }
                        if (c.flags != 0) sent.raise();
                        for (std::thread& t : threads) {
                            if (t.joinable()) t.join();
                        }
                    },
                    nobodyUid());
            if (c.flags != 0) {
                ASSERT_TRUE(sent.wait());
            }
            // Every call is held, queued or refused by now.
            ASSERT_TRUE(eventually([&] {
                const ProbeStatus s = probeStatus(mBinder);
                return s.holding >= 1 &&
                       (c.flags != 0 ||
                        s.arrived - arrivedBefore + refusals() - refusedBefore == kCalls);
            })) << mProbe->log();
            expectGrantedCallsFit(mBinder, mark);
            EXPECT_TRUE(eventually([&] { return refusals() - refusedBefore >= kCalls - 1; }))
                    << mProbe->log();
            mProbe->release();
        }
        EXPECT_TRUE(eventually([&] { return recorded(mBinder, mark); }));
        EXPECT_TRUE(eventually([&] { return probeStatus(mBinder).holding == 0; }));
        ++mark;
    }
}

// A frame in progress takes its sender's share from its header on, and holds it only until its
// deadline drops it; a frame that the service drops gives it back; one announced beyond the share
// is refused at its header, and its connection closed.
TEST_F(SharesTest, FrameInProgressIsChargedUntilItsDeadline) {
    SKIP_ON_DRIVER("frames in progress");
    // Long enough that the frame is still in progress when a sanitizer-slowed child first calls.
    start({"VSIM_BINDER_FRAME_TIMEOUT_MS=3000"});
    const std::string path = mDir.socket("probe");
    EXPECT_EQ(0, runInChild(
                         [&] {
                             const std::vector<uint8_t> f = rawFrame(kProbeEcho, 0, 60 * 1000);
                             const int fd = connectServed(path);
                             if (fd < 0 || !sendPart(fd, f, f.size() - 1)) {
                                 return 10;
                             }
                             sp<IBinder> b = probeBinder();
                             // Beside 60,000 bytes in progress, 10,000 more pass 64 KiB, once
                             // the service has read the header.
                             if (!eventually([&] {
                                     return probeCall(b, kProbeEcho, 10 * 1000) ==
                                            FAILED_TRANSACTION;
                                 })) {
                                 return 11;
                             }
                             if (!eventually([&] {
                                     return probeCall(b, kProbeEcho, 10 * 1000) == NO_ERROR;
                                 })) {
                                 return 12;
                             }
                             std::vector<uint8_t> got;
                             if (!readUntilClosed(fd, &got) || !got.empty()) return 13;
                             close(fd);

                             // Frames the service drops give their share back: these would
                             // hold 64 KiB and more together.
                             for (int i = 0; i < 70; ++i) {
                                 std::vector<uint8_t> reply = test::frameHeader(
                                         test::kWireMagic, test::kWireReply, 0, 0, 1000);
                                 reply.resize(reply.size() + 1000, 0x5a);
                                 const int r = connectServed(path);
                                 if (r < 0 || !sendPart(r, reply, reply.size())) return 20;
                                 if (!readUntilClosed(r, &got)) return 21;
                                 close(r);
                             }
                             if (probeCall(b, kProbeEcho, 60 * 1000) != NO_ERROR) return 22;

                             const std::vector<uint8_t> big = rawFrame(kProbeEcho, 0, 1000 * 1000);
                             const int bigFd = connectServed(path);
                             if (bigFd < 0) return 14;
                             sendPart(bigFd, big, big.size() - 1);
                             if (!readUntilClosed(bigFd, &got)) return 15;
                             close(bigFd);
                             test::WireFrame reply;
                             if (test::parseHeader(got.data(), got.size(), 0, &reply) != NO_ERROR ||
                                 reply.code != static_cast<uint32_t>(FAILED_TRANSACTION)) {
                                 return 16;
                             }
                             return 0;
                         },
                         nobodyUid()));
    EXPECT_TRUE(eventually([&] {
        return mProbe->log().find("no whole frame within 3000 ms") != std::string::npos;
    })) << mProbe->log();
}

// 64 connections of a uid granted nothing, each sending a frame of 1,000,000 bytes but its last
// byte, cost the service little memory; and what large frames of a granted caller took goes back
// to the system once they are done.
TEST_F(SharesTest, FramesCostLittleMemoryAndGiveItBack) {
    SKIP_ON_DRIVER("frames in progress");
    start();
    const std::string path = mDir.socket("probe");
    // Every Binder thread has served before the baseline: each thread's first calls make heaps
    // of its own.
    std::vector<std::thread> warm;
    for (int t = 0; t < 8; ++t) {
        warm.emplace_back([] {
            sp<IBinder> b = probeBinder();
            for (int i = 0; i < 50; ++i) EXPECT_EQ(NO_ERROR, probeCall(b, kProbeEcho, 4096));
        });
    }
    for (std::thread& t : warm) t.join();
    const long baseline = test::residentKb(mProbe->pid());
    ASSERT_GT(baseline, 0);
    {
        Attacker attacker(
                [&] {
                    const std::vector<uint8_t> f = rawFrame(kProbeEcho, 0, 1000 * 1000);
                    test::keepDialling(path, 64, 10, false, [&](int fd, size_t* sent) {
                        const ssize_t n =
                                send(fd, f.data() + *sent, f.size() - 1 - *sent, MSG_NOSIGNAL);
                        if (n > 0) *sent += static_cast<size_t>(n);
                    });
                },
                nobodyUid());
        // Refused at their headers by now, or taken in: either shows in the service.
        ASSERT_TRUE(eventually([&] {
            return refusals() >= 64 || test::residentKb(mProbe->pid()) > baseline + 32 * 1024;
        }));
        const long during = test::residentKb(mProbe->pid());
        printf("[ figures  ] probe RSS: %ld KiB before, %ld KiB during\n", baseline, during);
        if (!kFreedMemoryStays) {
            EXPECT_LT(during, baseline + 32 * 1024);
        }
        EXPECT_EQ(NO_ERROR, probeCall(mBinder, kProbeEcho, 900 * 1000));
    }

    // Frames of a granted caller in progress on many connections at once, each finished after
    // the next connections came: 20 MB through, of which each thread's heap keeps its top (about
    // twice the largest block it freed) and nothing more.
    for (int round = 0; round < 20; ++round) {
        const std::vector<uint8_t> f = rawFrame(kProbeEcho, 0, 200 * 1000, 1);
        std::vector<int> fds;
        for (int i = 0; i < 5; ++i) {
            fds.push_back(connectServed(path));
            ASSERT_TRUE(sendPart(fds.back(), f, f.size() - 1));
        }
        for (int fd : fds) {
            ASSERT_TRUE(sendPart(fd, std::vector<uint8_t>(1, 0x5a), 1));
            uint8_t reply[host::kFrameHeaderSize + 12];
            ASSERT_TRUE(test::readFully(fd, reply, sizeof(reply)));
        }
        for (int fd : fds) close(fd);
    }
    const long peak = test::residentKb(mProbe->pid());
    // Under an emulator (scripts/aarch64.sh) the resident memory is the emulator's as well.
    if (!kFreedMemoryStays && getenv("VSIM_EMULATED") == NULL) {
        EXPECT_TRUE(
                eventually([&] { return test::residentKb(mProbe->pid()) < baseline + 8 * 1024; }));
    }
    printf("[ figures  ] probe RSS: %ld KiB before, %ld KiB after large frames, %ld KiB later\n",
           baseline, peak, test::residentKb(mProbe->pid()));
}

// One-way calls to one binder take turns between uids: a call of another uid runs after at most
// one more of a uid with a backlog of 200, and each uid's calls run in the order it sent them.
TEST_F(SharesTest, OnewayCallsTakeTurnsBetweenUids) {
    SKIP_ON_DRIVER("the sockets' one-way queues");
    start();
    const int kBacklog = 200;
    mProbe->hold();
    ASSERT_EQ(0, runInChild(
                         [&] {
                             sp<IBinder> b = probeBinder();
                             if (probeCall(b, kProbeHold, 4, 0, IBinder::FLAG_ONEWAY) != NO_ERROR) {
                                 return 10;
                             }
                             for (int i = 0; i < kBacklog; ++i) {
                                 if (probeCall(b, kProbeRecord, 4, 1000 + i,
                                               IBinder::FLAG_ONEWAY) != NO_ERROR) {
                                     return 11;
                                 }
                             }
                             return 0;
                         },
                         nobodyUid()));
    ASSERT_EQ(0, runInChild(
                         [] {
                             return probeCall(probeBinder(), kProbeRecord, 4, 42,
                                              IBinder::FLAG_ONEWAY) == NO_ERROR
                                            ? 0
                                            : 10;
                         },
                         kGranted));
    mProbe->release();
    ASSERT_TRUE(eventually([&] {
        return probeStatus(mBinder).record.size() == static_cast<size_t>(kBacklog + 1);
    }));
    const std::vector<int32_t> r = probeStatus(mBinder).record;
    const size_t at = std::find(r.begin(), r.end(), 42) - r.begin();
    EXPECT_LE(at, 1u);
    int32_t next = 1000;
    for (int32_t v : r) {
        if (v == 42) continue;
        EXPECT_EQ(next, v);
        next = v + 1;
    }
}

}  // namespace
}  // namespace e2e
}  // namespace android
