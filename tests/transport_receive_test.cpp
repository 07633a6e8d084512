// The host transport's frame receiver and sender over a socket pair, the receive budget and the
// one-way queue: how frames are put together from whatever pieces they arrive in.
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include "host/transport/Connection.h"
#include "host/transport/OnewayQueue.h"
#include "host/transport/ReceiveBudget.h"
#include "host/transport/WireFormat.h"

namespace android {
namespace host {
namespace {

std::vector<uint8_t> frameBytes(uint32_t code, uint32_t flags, size_t size, uint32_t seq,
                                uint8_t fill = 0x5a) {
    std::vector<uint8_t> b(kFrameHeaderSize + size, fill);
    encodeFrameHeader(FrameHeader{kFrameMagic, FRAME_TRANSACTION, code, flags,
                                  static_cast<uint32_t>(size), seq},
                      b.data());
    return b;
}

// Byte |at| of frame |frame|'s payload: a payload moved by a byte, or another frame's, differs.
uint8_t patternByte(size_t frame, size_t at) {
    return static_cast<uint8_t>(at * 7 + frame * 31 + at / 256);
}

class Pair {
public:
    explicit Pair(bool passCredentials) {
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        const int on = 1;
        if (passCredentials) setsockopt(fds[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    }
    ~Pair() {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    void send(const std::vector<uint8_t>& b, size_t from, size_t n) {
        ASSERT_EQ(static_cast<ssize_t>(n), ::send(fds[1], b.data() + from, n, MSG_NOSIGNAL));
    }
    void hangUp() {
        close(fds[1]);
        fds[1] = -1;
    }
    int fds[2];
};

// The bytes of one or two frames arrive in pieces; the receiver hands each frame on whole. Before
// each receive the next piece is sent; once all are, the sender hangs up.
TEST(FrameReceiverTest, FramesComeWholeWhateverPiecesTheyArriveIn) {
    const status_t OK = NO_ERROR, WAIT = WOULD_BLOCK, END = DEAD_OBJECT;
    struct Case {
        const char* what;
        std::vector<size_t> sizes;  // of the frames' payloads, sent back to back
        size_t piece;               // bytes per send, 0 for all at once
        size_t cut;                 // bytes sent at most, 0 for all
        bool keepsReadAhead;
        std::vector<status_t> outcomes;
    };
    std::vector<status_t> singleBytes(kFrameHeaderSize + 4 - 1, WAIT);
    singleBytes.push_back(OK);
    singleBytes.push_back(END);
    const Case cases[] = {
            {"a small frame at once", {8}, 0, 0, true, {OK, END}},
            {"an empty frame", {0}, 0, 0, true, {OK, END}},
            {"a frame larger than the read-ahead, in pieces of 64 KiB",
             {300 * 1000},
             64 * 1024,
             0,
             true,
             {WAIT, WAIT, WAIT, WAIT, OK, END}},
            {"a frame in single bytes", {4}, 1, 0, true, singleBytes},
            {"a frame in pieces of 1000",
             {5000},
             1000,
             0,
             true,
             {WAIT, WAIT, WAIT, WAIT, WAIT, OK, END}},
            {"a frame in single bytes, as a client", {4}, 1, 0, false, singleBytes},
            {"a frame in pieces of 1000, as a client",
             {5000},
             1000,
             0,
             false,
             {WAIT, WAIT, WAIT, WAIT, WAIT, OK, END}},
            // A client takes a small frame's worth with the header, then the rest.
            {"a frame larger than a small one, at once, as a client",
             {3000},
             0,
             0,
             false,
             {OK, END}},
            {"two frames at once, kept", {8, 16}, 0, 0, true, {OK, OK, END}},
            {"two frames at once, not kept", {8, 16}, 0, 0, false, {BAD_TYPE}},
            {"cut inside the header", {8}, 0, 10, true, {WAIT, NOT_ENOUGH_DATA}},
            {"cut inside the payload", {8}, 0, 30, false, {WAIT, NOT_ENOUGH_DATA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair(c.keepsReadAhead);
        std::vector<uint8_t> stream;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            std::vector<uint8_t> f = frameBytes(7, 0, c.sizes[i], 100 + i);
            for (size_t b = 0; b < c.sizes[i]; ++b) f[kFrameHeaderSize + b] = patternByte(i, b);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        if (c.cut != 0) stream.resize(c.cut);
        FrameReceiver rx(c.keepsReadAhead, c.keepsReadAhead);
        Parcel payload;
        size_t at = 0, frames = 0;
        for (size_t o = 0; o < c.outcomes.size(); ++o) {
            if (at < stream.size()) {
                const size_t left = stream.size() - at;
                const size_t n = c.piece == 0 || c.piece > left ? left : c.piece;
                pair.send(stream, at, n);
                at += n;
            } else if (pair.fds[1] >= 0) {
                pair.hangUp();
            }
            const status_t got = rx.receive(pair.fds[0], &payload, 1 << 20, false);
            ASSERT_EQ(c.outcomes[o], got) << "receive " << o;
            if (got == WOULD_BLOCK) {
                EXPECT_TRUE(rx.started());
            }
            if (got != NO_ERROR) continue;
            ASSERT_LT(frames, c.sizes.size());
            EXPECT_EQ(100 + frames, rx.header().seq);
            ASSERT_EQ(c.sizes[frames], payload.dataSize());
            EXPECT_EQ(0u, payload.dataPosition());
            for (size_t i = 0; i < payload.dataSize(); ++i) {
                ASSERT_EQ(patternByte(frames, i), payload.data()[i]) << "byte " << i;
            }
            if (c.keepsReadAhead) {
                EXPECT_EQ(getpid(), rx.sender().pid);
                EXPECT_EQ(getuid(), rx.sender().uid);
            }
            ++frames;
        }
    }
}

// A frame whose bytes two processes sent is refused: the sender is the kernel's word for the
// whole frame.
TEST(FrameReceiverTest, FrameFromTwoSendersIsRefused) {
    Pair pair(true);
    const std::vector<uint8_t> f = frameBytes(7, 0, 64, 1);
    pair.send(f, 0, 30);
    const pid_t child = fork();
    if (child == 0) _exit(::send(pair.fds[1], f.data() + 30, f.size() - 30, 0) > 0 ? 0 : 1);
    int status;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    FrameReceiver rx(true, true);
    Parcel payload;
    EXPECT_EQ(PERMISSION_DENIED, rx.receive(pair.fds[0], &payload, 1 << 20, false));
}

// What a client that may change its uid sends explicitly is what the service sees.
TEST(FrameReceiverTest, ExplicitCredentialsReachTheReceiver) {
    Pair pair(true);
    OutgoingCredentials creds;
    creds.explicitly = true;
    creds.cred.pid = getpid();
    creds.cred.uid = geteuid();
    creds.cred.gid = getegid();
    uint8_t header[kFrameHeaderSize];
    encodeFrameHeader(FrameHeader{kFrameMagic, FRAME_TRANSACTION, 3, 0, 4, 5}, header);
    const uint8_t payload[4] = {1, 2, 3, 4};
    ASSERT_EQ(static_cast<ssize_t>(sizeof(header) + sizeof(payload)),
              sendFrame(pair.fds[1], header, payload, sizeof(payload), 0, 0, &creds));
    FrameReceiver rx(true, true);
    Parcel in;
    ASSERT_EQ(NO_ERROR, rx.receive(pair.fds[0], &in, 1 << 20, false));
    EXPECT_EQ(geteuid(), rx.sender().uid);
    EXPECT_EQ(getpid(), rx.sender().pid);
    EXPECT_EQ(0, memcmp(payload, in.data(), sizeof(payload)));
}

// A frame leaves as its header and payload, byte for byte, whether it goes as one contiguous
// copy (small, no credentials of its own) or as two iovecs, from its start or from where an
// earlier send stopped.
TEST(SendFrameTest, FramesLeaveByteForByteFromAnyOffset) {
    struct Case {
        const char* what;
        size_t size;
        size_t offset;
        bool explicitCredentials;
    };
    const Case cases[] = {
            {"no payload", 0, 0, false},
            {"small", 64, 0, false},
            {"as large as a small frame may be", kSmallFrame - kFrameHeaderSize, 0, false},
            {"one byte larger", kSmallFrame - kFrameHeaderSize + 1, 0, false},
            {"large", 300 * 1000, 0, false},
            {"small, with credentials of its own", 64, 0, true},
            {"small, from inside the header", 64, 10, false},
            {"small, from inside the payload", 64, kFrameHeaderSize + 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair(true);
        std::vector<uint8_t> frame = frameBytes(7, 0, c.size, 42);
        for (size_t i = 0; i < c.size; ++i) frame[kFrameHeaderSize + i] = static_cast<uint8_t>(i);
        OutgoingCredentials creds;
        creds.explicitly = c.explicitCredentials;
        creds.cred.pid = getpid();
        creds.cred.uid = geteuid();
        creds.cred.gid = getegid();
        std::vector<uint8_t> got;
        std::thread reader([&] {
            uint8_t buf[64 * 1024];
            ssize_t n;
            while ((n = recv(pair.fds[0], buf, sizeof(buf), 0)) > 0)
                got.insert(got.end(), buf, buf + n);
        });
        for (size_t at = c.offset; at < frame.size();) {
            const ssize_t n = sendFrame(pair.fds[1], frame.data(), frame.data() + kFrameHeaderSize,
                                        c.size, at, 0, &creds);
            if (n <= 0) {
                ADD_FAILURE() << "sendFrame: " << n;
                break;
            }
            at += static_cast<size_t>(n);
        }
        pair.hangUp();  // ends the reader either way
        reader.join();
        ASSERT_EQ(frame.size() - c.offset, got.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), frame.begin() + c.offset));
    }
}

// A frame announced above the limit, or above what the budget has left, is refused at its
// header, with nothing of it read and nothing left taken.
TEST(FrameReceiverTest, FrameThatDoesNotFitIsRefusedAtItsHeader) {
    ReceiveBudget& budget = ReceiveBudget::self();
    ASSERT_TRUE(budget.take(kReceiveBufferSize - 100, false));
    struct Case {
        const char* what;
        size_t size;
        size_t limit;
        status_t want;
    };
    const Case cases[] = {
            {"above the limit", 4097, 4096, FAILED_TRANSACTION},
            {"above what the budget has left", 200, 1 << 20, FAILED_TRANSACTION},
            {"within both", 100, 1 << 20, NO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair(false);
        const std::vector<uint8_t> f = frameBytes(7, 0, c.size, 1);
        pair.send(f, 0, f.size());
        FrameReceiver rx(false, false);
        Parcel payload;
        EXPECT_EQ(c.want, rx.receive(pair.fds[0], &payload, c.limit, false, &budget));
        EXPECT_EQ(c.size, rx.header().size);
        if (c.want == NO_ERROR) budget.give(c.size, false);
        // What the budget had left is left still.
        EXPECT_TRUE(budget.take(100, false));
        budget.give(100, false);
        EXPECT_FALSE(budget.take(101, false));
    }
    budget.give(kReceiveBufferSize - 100, false);
}

TEST(ReceiveBudgetTest, OnewayRequestsTakeAtMostHalf) {
    ReceiveBudget& budget = ReceiveBudget::self();
    const size_t half = kReceiveBufferSize / 2;
    EXPECT_FALSE(budget.take(kReceiveBufferSize + 1, false));
    EXPECT_FALSE(budget.take(half + 1, true));
    ASSERT_TRUE(budget.take(half, true));
    EXPECT_FALSE(budget.take(1, true));
    EXPECT_TRUE(budget.take(kReceiveBufferSize - half, false));
    EXPECT_FALSE(budget.take(1, false));
    budget.give(half, true);
    EXPECT_TRUE(budget.take(1, true));
    budget.give(1, true);
    budget.give(kReceiveBufferSize - half, false);
    EXPECT_EQ(kReceiveBufferSize, ReceiveBudget::largest(false, INT32_MAX));
    EXPECT_EQ(half, ReceiveBudget::largest(true, INT32_MAX));
    EXPECT_EQ(4096u, ReceiveBudget::largest(true, 4096));
}

TEST(OnewayQueueTest, JobsToOneBinderRunInOrderOnOneThread) {
    OnewayQueue queue;
    sp<IBinder> a = new BBinder, b = new BBinder;
    auto job = [](const sp<IBinder>& binder, uint32_t code) {
        return OnewayQueue::Job{binder, new Parcel, 0, code, 0};
    };
    EXPECT_TRUE(queue.add(job(a, 1)));   // this caller runs a's jobs
    EXPECT_FALSE(queue.add(job(a, 2)));  // queued behind
    EXPECT_TRUE(queue.add(job(b, 3)));   // another binder: not held behind a's
    OnewayQueue::Job next;
    for (uint32_t want : {1u, 2u}) {
        ASSERT_TRUE(queue.next(a.get(), &next));
        EXPECT_EQ(want, next.code);
        delete next.data;
    }
    EXPECT_FALSE(queue.next(a.get(), &next));
    EXPECT_TRUE(queue.add(job(a, 4)));  // nobody runs a's now
    for (IBinder* binder : {a.get(), b.get()}) {
        ASSERT_TRUE(queue.next(binder, &next));
        delete next.data;
        EXPECT_FALSE(queue.next(binder, &next));
    }
}

}  // namespace
}  // namespace host
}  // namespace android
