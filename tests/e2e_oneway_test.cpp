// End to end: one-way transactions, the receive budget and replies, between processes as on a
// device. A one-way call's sender has pid 0; each answer belongs to its own call; a request that
// does not fit the service's receive buffer fails at the caller and never reaches the service;
// one-way calls to one binder run one at a time in order; a busy pool queues, never refuses.
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "e2e_fixture.h"
#include "e2e_transport_support.h"
#include "host/sockets/WireFormat.h"
#include "support/UnixSocket.h"
#include "support/WireFrames.h"

namespace android {
namespace e2e {
namespace {

const size_t kBuffer = host::kReceiveBufferSize;

struct Echo {
    uid_t uid;
    pid_t pid;
    size_t size;
};

bool echoOf(const sp<IBinder>& binder, size_t payload, Echo* out) {
    Parcel reply;
    if (probeCall(binder, kProbeEcho, payload, 0, 0, &reply) != NO_ERROR) return false;
    out->uid = static_cast<uid_t>(reply.readInt32());
    out->pid = reply.readInt32();
    out->size = static_cast<size_t>(reply.readInt32());
    return reply.dataAvail() == 0;
}

// A fake service on |listener|, until it is shut down: it greets each connection as served,
// reads each request whole and sends what |answer| makes of its header and the connection's
// number (from 0).
std::thread fakeService(
        int listener,
        std::function<std::vector<uint8_t>(const host::FrameHeader&, int connection)> answer) {
    return std::thread([listener, answer] {
        for (int fd, connection = 0; (fd = accept(listener, NULL, NULL)) >= 0; ++connection) {
            if (!sendAll(fd, test::greetingFrame(test::kGreetingServed, 42))) break;
            uint8_t raw[host::kFrameHeaderSize];
            while (recv(fd, raw, sizeof(raw), MSG_WAITALL) == static_cast<ssize_t>(sizeof(raw))) {
                host::FrameHeader h;
                if (host::parseFrameHeader(raw, sizeof(raw), 1 << 20, &h) != NO_ERROR) break;
                std::vector<uint8_t> payload(h.size);
                if (h.size > 0 && recv(fd, payload.data(), h.size, MSG_WAITALL) != h.size) break;
                if (!sendAll(fd, answer(h, connection))) break;
            }
            close(fd);
        }
    });
}

class OnewayTest : public ::testing::Test {
protected:
    void start(const ProbeOptions& options = ProbeOptions()) {
        mProbe.reset(new ProbeProcess(mDir, options));
        ASSERT_TRUE(mProbe->waitReady()) << mProbe->log();
        mBinder = probeBinder();
        ASSERT_TRUE(mBinder != NULL);
    }

    test::BinderDir mDir{"vsim-e2e"};
    std::unique_ptr<ProbeProcess> mProbe;
    sp<IBinder> mBinder;
};

TEST_F(OnewayTest, OnewaySenderHasNoPidButItsUid) {
    start();
    ASSERT_EQ(NO_ERROR, probeCall(mBinder, kProbeRecord, 4, 1, IBinder::FLAG_ONEWAY));
    ASSERT_TRUE(eventually([&] { return probeStatus(mBinder).record.size() == 1; }));
    const ProbeStatus s = probeStatus(mBinder);
    EXPECT_EQ(getuid(), s.lastOnewayUid);
    EXPECT_EQ(0, s.lastOnewayPid);
    Echo echo;
    ASSERT_TRUE(echoOf(mBinder, 4, &echo));
    EXPECT_EQ(getuid(), echo.uid);
    EXPECT_EQ(getpid(), echo.pid);
}

// A one-way call refused for its size says so in its status, and the next call gets its own
// answer.
TEST_F(OnewayTest, RefusedOnewayCallReturnsItsStatusAndLeavesNoAnswerBehind) {
    ProbeOptions options;
    options.env = {"VSIM_BINDER_MAX_TRANSACTION=4096"};
    start(options);
    struct Case {
        const char* what;
        size_t size;
    };
    const Case cases[] = {
            {"above the service's limit", 8192},
            {"above half the receive buffer, refused before it is sent", kBuffer / 2 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (onDriver() && c.size < kBuffer / 2) {
            printf("skipped on the driver: %s (VSIM_BINDER_MAX_TRANSACTION is the sockets')\n",
                   c.what);
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(FAILED_TRANSACTION,
                      probeCall(mBinder, kProbeRecord, c.size, 1, IBinder::FLAG_ONEWAY));
            Echo echo;
            ASSERT_TRUE(echoOf(mBinder, 12, &echo));
            EXPECT_EQ(12u, echo.size);
            EXPECT_EQ(getpid(), echo.pid);
        }
        EXPECT_TRUE(probeStatus(mBinder).record.empty());
        EXPECT_TRUE(mBinder->isBinderAlive());
    }
}

// A client takes only the reply to its own request: one that carries another number ends the
// connection, and the next call goes on a new one.
TEST_F(OnewayTest, ReplyToAnotherRequestEndsTheConnection) {
    SKIP_ON_DRIVER("frames and their numbers");
    const std::string path = mDir.socket("fake");
    const int listener = test::listenUnix(path);
    ASSERT_GE(listener, 0);
    std::atomic<int> connections{0};
    // Answers every request with status 7; on the first connection, with the number of another.
    std::thread fake = fakeService(listener, [&](const host::FrameHeader& h, int connection) {
        connections = connection + 1;
        std::vector<uint8_t> a(host::kFrameHeaderSize);
        host::encodeFrameHeader(host::FrameHeader{host::kFrameMagic, host::FRAME_REPLY, 7, 0, 0,
                                                  connection == 0 ? h.seq + 1 : h.seq},
                                a.data());
        return a;
    });
    sp<IBinder> binder = serviceBinder("fake");
    ASSERT_TRUE(binder != NULL);
    Parcel data, reply;
    EXPECT_EQ(DEAD_OBJECT, binder->transact(kProbeEcho, data, &reply));
    EXPECT_TRUE(binder->isBinderAlive());  // the ping on a new connection was answered
    EXPECT_EQ(7, binder->transact(kProbeEcho, data, &reply));
    EXPECT_GE(connections.load(), 2);
    shutdown(listener, SHUT_RDWR);
    close(listener);
    binder.clear();
    fake.join();
}

// A reply cut short by the call's timeout gives back what it took of the client's receive
// buffer: after calls whose large replies never came whole, a reply of nearly the whole buffer
// still fits.
TEST_F(OnewayTest, RepliesCutByTheTimeoutGiveTheirRoomBack) {
    SKIP_ON_DRIVER("a fake service on a socket");
    const std::string path = mDir.socket("fake");
    const int listener = test::listenUnix(path);
    ASSERT_GE(listener, 0);
    const size_t kReply = 1000 * 1000;
    // Code 1 gets a reply announced at kReply bytes and cut after its first 1000; any other code
    // the whole reply.
    std::thread fake = fakeService(listener, [&](const host::FrameHeader& h, int) {
        std::vector<uint8_t> answer(host::kFrameHeaderSize + kReply, 0x42);
        host::encodeFrameHeader(host::FrameHeader{host::kFrameMagic, host::FRAME_REPLY, 0, 0,
                                                  static_cast<uint32_t>(kReply), h.seq},
                                answer.data());
        if (h.code == 1) answer.resize(host::kFrameHeaderSize + 1000);
        return answer;
    });
    sp<IBinder> binder = serviceBinder("fake");
    ASSERT_TRUE(binder != NULL);
    host::setCallTimeoutMillis(200);
    for (int i = 0; i < 3; ++i) {
        Parcel data, reply;
        EXPECT_EQ(TIMED_OUT, binder->transact(1, data, &reply));
    }
    Parcel data, reply;
    EXPECT_EQ(NO_ERROR, binder->transact(2, data, &reply));
    EXPECT_EQ(kReply, reply.dataSize());
    host::setCallTimeoutMillis(-1);
    shutdown(listener, SHUT_RDWR);
    close(listener);
    binder.clear();
    fake.join();
}

// The service receives into one buffer of 1 MiB - 8 KiB, one-way requests into half of it: a
// request that does not fit while others are handled fails at its caller (or, one-way on the
// driver, is dropped by the service) and never reaches the service's code; one that fits goes
// through meanwhile.
TEST_F(OnewayTest, RequestsThatDoNotFitTheReceiveBufferFailAtTheCaller) {
    start();
    struct Case {
        const char* what;
        uint32_t flags;
        size_t held;  // handled meanwhile
        size_t refused;
        size_t fits;  // a synchronous one
    };
    const Case cases[] = {
            {"synchronous", 0, 600 * 1000, 600 * 1000, 400 * 1000},
            {"one-way", IBinder::FLAG_ONEWAY, 300 * 1000, 300 * 1000, 600 * 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mProbe->hold();
        const int arrivedBefore = probeStatus(mBinder).arrived;
        status_t heldResult = UNKNOWN_ERROR;
        std::thread holder(
                [&] { heldResult = probeCall(mBinder, kProbeHold, c.held, 0, c.flags); });
        ASSERT_TRUE(eventually([&] { return probeStatus(mBinder).holding == 1; }));
        // On the driver a service takes each one-way call out of the kernel's buffer at once,
        // into a queue of its own: one that does not fit its sender's share there is dropped by
        // the service, which the caller does not learn of.
        const bool droppedByTheService = onDriver() && c.flags == IBinder::FLAG_ONEWAY;
        EXPECT_EQ(droppedByTheService ? NO_ERROR : FAILED_TRANSACTION,
                  probeCall(mBinder, kProbeHold, c.refused, 0, c.flags));
        Echo echo;
        EXPECT_TRUE(echoOf(mBinder, c.fits, &echo));
        EXPECT_EQ(c.fits, echo.size);
        EXPECT_EQ(arrivedBefore + 1, probeStatus(mBinder).arrived);  // the refused one never came
        mProbe->release();
        holder.join();
        EXPECT_EQ(NO_ERROR, heldResult);
        // Once the held one is done with (a one-way one gives its room back just after it
        // returns), the one refused fits.
        EXPECT_TRUE(eventually(
                [&] { return probeCall(mBinder, kProbeHold, c.refused, 0, c.flags) == NO_ERROR; }));
    }
}

// Each transaction takes its data rounded up to 8 and 80 bytes of the driver's bookkeeping: an
// idle service takes a request of 1,040,304 bytes at most, a one-way one of 520,112, and a client
// a reply of 1,040,304; one byte more fails, sent through a proxy or by hand.
TEST_F(OnewayTest, EdgesOfTheReceiveBuffer) {
    SKIP_ON_DRIVER(
            "the receive buffer's bookkeeping; this kernel's driver keeps it outside the buffer");
    start();
    struct Case {
        const char* what;
        uint32_t code;
        size_t request;
        int32_t arg;
        uint32_t flags;
        status_t want;
    };
    const Case cases[] = {
            {"a request of the whole buffer", kProbeEcho, 1040384, 0, 0, FAILED_TRANSACTION},
            {"the largest request", kProbeEcho, 1040304, 0, 0, NO_ERROR},
            {"a byte over it", kProbeEcho, 1040305, 0, 0, FAILED_TRANSACTION},
            {"the largest one-way request", kProbeRecord, 520112, 7, IBinder::FLAG_ONEWAY,
             NO_ERROR},
            {"a byte over it", kProbeRecord, 520113, 8, IBinder::FLAG_ONEWAY, FAILED_TRANSACTION},
            {"the largest reply", kProbeBig, 4, 1040304, 0, NO_ERROR},
            {"a byte over it", kProbeBig, 4, 1040305, 0, FAILED_TRANSACTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parcel reply;
        EXPECT_EQ(c.want, probeCall(mBinder, c.code, c.request, c.arg, c.flags, &reply));
        if (c.want == NO_ERROR && c.code == kProbeEcho) {
            reply.setDataPosition(8);  // past the uid and pid
            EXPECT_EQ(static_cast<int32_t>(c.request), reply.readInt32());
        }
        if (c.want == NO_ERROR && c.code == kProbeBig) {
            EXPECT_EQ(static_cast<size_t>(c.arg), reply.dataSize());
        }
    }
    EXPECT_TRUE(eventually([&] { return probeStatus(mBinder).record == std::vector<int32_t>{7}; }));

    // The service counts the same way when no proxy stands in between.
    const struct {
        size_t size;
        uint32_t flags;
        status_t want;
    } raw[] = {
            {1040305, 0, FAILED_TRANSACTION},
            {520113, IBinder::FLAG_ONEWAY, FAILED_TRANSACTION},
            {1040304, 0, NO_ERROR},
            {520112, IBinder::FLAG_ONEWAY, NO_ERROR},
    };
    for (const auto& r : raw) {
        SCOPED_TRACE(r.size);
        const int fd = connectServed(mDir.socket("probe"));
        ASSERT_GE(fd, 0);
        const std::vector<uint8_t> frame =
                rawFrame(r.flags != 0 ? kProbeRecord : kProbeEcho, r.flags, r.size, 3);
        sendAll(fd, frame);  // the service may hang up before it has all of a refused one
        uint8_t header[host::kFrameHeaderSize];
        ASSERT_TRUE(test::readFully(fd, header, sizeof(header)));
        host::FrameHeader h;
        ASSERT_EQ(NO_ERROR, host::parseFrameHeader(header, sizeof(header), 1 << 20, &h));
        EXPECT_EQ(static_cast<uint32_t>(r.want), h.code);
        close(fd);
    }
}

// One-way calls to one binder run one at a time, in the order each client sent them, and a
// synchronous call is not held behind them.
// A reply too large for the caller's buffer fails the call, and the request it answered is freed
// all the same: on the driver the free behind a failed reply is sent again.
TEST_F(OnewayTest, AReplyThatDoesNotFitTheCallerFailsAndFreesItsRequest) {
    start();
    for (int i = 0; i < 3; ++i) {
        Parcel reply;
        EXPECT_EQ(FAILED_TRANSACTION,
                  probeCall(mBinder, kProbeBig, 400 * 1000, kBuffer + 8, 0, &reply));
        EXPECT_EQ(0u, reply.dataSize());
    }
    // Had the service kept one of those requests, this one would not fit its buffer.
    Echo echo = {0, 0, 0};
    EXPECT_TRUE(echoOf(mBinder, 700 * 1000, &echo));
    EXPECT_EQ(700u * 1000, echo.size);
    EXPECT_TRUE(mBinder->isBinderAlive());
}

TEST_F(OnewayTest, OnewayCallsRunOneAtATimeInOrder) {
    start();
    const int kClients = 4, kCalls = 100;
    std::vector<pid_t> children;
    for (int c = 0; c < kClients; ++c) {
        children.push_back(startChild([c] {
            sp<IBinder> b = probeBinder();
            for (int i = 0; i < kCalls; ++i) {
                if (probeCall(b, kProbeRecord, 4, c * 1000 + i, IBinder::FLAG_ONEWAY) != NO_ERROR) {
                    return 1;
                }
            }
            return 0;
        }));
    }
    for (pid_t pid : children) EXPECT_EQ(0, waitChild(pid));
    ASSERT_TRUE(eventually([&] {
        return probeStatus(mBinder).record.size() == static_cast<size_t>(kClients * kCalls);
    }));
    const ProbeStatus s = probeStatus(mBinder);
    EXPECT_EQ(1, s.mostOneway);
    std::vector<int> next(kClients, 0);
    for (int32_t r : s.record) {
        const int client = r / 1000;
        ASSERT_TRUE(client >= 0 && client < kClients) << r;
        EXPECT_EQ(next[client], r % 1000) << "client " << client;
        next[client] = r % 1000 + 1;
    }

    mProbe->hold();
    ASSERT_EQ(NO_ERROR, probeCall(mBinder, kProbeHold, 4, 0, IBinder::FLAG_ONEWAY));
    ASSERT_TRUE(eventually([&] { return probeStatus(mBinder).holding == 1; }));
    Echo echo;
    EXPECT_TRUE(echoOf(mBinder, 4, &echo));
    mProbe->release();
}

// With every Binder thread busy, a call waits for one, and is not refused for it.
TEST_F(OnewayTest, BusyPoolQueuesCalls) {
    ProbeOptions options;
    options.threads = 1;
    start(options);
    mProbe->hold();
    status_t held = UNKNOWN_ERROR, queued = UNKNOWN_ERROR;
    // The pool's one thread cannot say that it holds the call (it is held): the pauses only give
    // the calls their order, and the outcome does not depend on them.
    std::thread holder([&] { held = probeCall(mBinder, kProbeHold); });
    usleep(50 * 1000);
    std::thread waiter([&] { queued = probeCall(probeBinder(), kProbeEcho); });
    usleep(50 * 1000);
    mProbe->release();
    holder.join();
    waiter.join();
    EXPECT_EQ(NO_ERROR, held);
    EXPECT_EQ(NO_ERROR, queued);
}

}  // namespace
}  // namespace e2e
}  // namespace android
