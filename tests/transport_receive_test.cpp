// The host transport's frame receiver and sender over a socket pair, the receive budget and the
// one-way queue: how frames are put together from whatever pieces they arrive in.
#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <binder/Binder.h>
#include <binder/HostBinder.h>
#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <utils/String16.h>

#include "host/base/HeapTrim.h"
#include "host/base/OnewayQueue.h"
#include "host/base/ReceiveBudget.h"
#include "host/sockets/Connection.h"
#include "host/sockets/WireFormat.h"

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
    // Leaves 200 bytes: what a transaction of 120 costs (120 and the driver's 80).
    const size_t held = kReceiveBufferSize - 200 - ReceiveBudget::kBookkeeping;
    ASSERT_TRUE(budget.take(held, false));
    struct Case {
        const char* what;
        size_t size;
        size_t limit;
        status_t want;
    };
    const Case cases[] = {
            {"above the limit", 4097, 4096, FAILED_TRANSACTION},
            {"above what the budget has left", 121, 1 << 20, FAILED_TRANSACTION},
            {"within both", 120, 1 << 20, NO_ERROR},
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
        EXPECT_TRUE(budget.take(120, false));
        budget.give(120, false);
        EXPECT_FALSE(budget.take(121, false));
    }
    budget.give(held, false);
    EXPECT_EQ(0u, budget.taken());
}

// A frame in progress holds its cost from its header on, in a buffer that grows with what came
// (never to the announced size at once), and gives it back when it is left unfinished.
TEST(FrameReceiverTest, FrameInProgressIsChargedAndGrowsAsItArrives) {
    ReceiveBudget& budget = ReceiveBudget::self();
    const size_t announced = 1000 * 1000;
    const std::vector<uint8_t> f = frameBytes(7, 0, announced, 1);
    Pair pair(false);
    Parcel payload;
    {
        FrameReceiver rx(false, false);
        pair.send(f, 0, kFrameHeaderSize + 1000);
        EXPECT_EQ(WOULD_BLOCK, rx.receive(pair.fds[0], &payload, 1 << 20, false, &budget));
        EXPECT_EQ(ReceiveBudget::cost(announced), budget.taken());
        EXPECT_LT(payload.dataCapacity(), 128u * 1024);
        pair.send(f, kFrameHeaderSize + 1000, 150 * 1000);
        EXPECT_EQ(WOULD_BLOCK, rx.receive(pair.fds[0], &payload, 1 << 20, false, &budget));
        EXPECT_EQ(151u * 1000, payload.dataSize());
        EXPECT_LT(payload.dataCapacity(), 2u * 151 * 1000 + 64 * 1024);
        EXPECT_EQ(ReceiveBudget::cost(announced), budget.taken());
    }
    EXPECT_EQ(0u, budget.taken());
}

// As a device's driver counts: the data rounded up to 8, and 80 bytes for each transaction. An
// idle process takes one request of 1,040,304 bytes at most, and one-way ones together 520,192
// counted so (one alone at most 520,112).
TEST(ReceiveBudgetTest, TransactionsTakeTheirDataRoundedUpAndTheDriversBookkeeping) {
    ReceiveBudget& budget = ReceiveBudget::self();
    struct Case {
        const char* what;
        std::vector<size_t> held;  // one-way when |oneway|, taken first
        size_t size;
        bool oneway;
        bool fits;
    };
    const Case cases[] = {
            {"the whole buffer", {}, 1040384, false, false},
            {"the largest request", {}, 1040304, false, true},
            {"one byte over it", {}, 1040305, false, false},
            {"a request rounded up to the largest", {}, 1040297, false, true},
            {"the largest one-way request", {}, 520112, true, true},
            {"one byte over it", {}, 520113, true, false},
            {"half the buffer one-way", {}, 520192, true, false},
            {"a second one-way request that fills the half", {260016}, 260016, true, true},
            {"one byte over the half", {260016}, 260017, true, false},
            {"a third one-way request of nothing", {260016, 260016}, 0, true, false},
            {"a request beside a full one-way half", {260016, 260016}, 520112, false, true},
            {"one byte over what is left", {260016, 260016}, 520113, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t h : c.held) ASSERT_TRUE(budget.take(h, true));
        const bool fits = budget.take(c.size, c.oneway);
        EXPECT_EQ(c.fits, fits);
        if (fits) budget.give(c.size, c.oneway);
        for (size_t h : c.held) budget.give(h, true);
        EXPECT_EQ(0u, budget.taken());
    }
    EXPECT_EQ(1040304u, ReceiveBudget::largest(false, INT32_MAX));
    EXPECT_EQ(520112u, ReceiveBudget::largest(true, INT32_MAX));
    EXPECT_EQ(4096u, ReceiveBudget::largest(true, 4096));
}

// A uid other than the process's own holds a quarter of the buffer at most, and a quarter of the
// one-way half; one granted nothing 64 KiB, and all such together a quarter. What one uid holds
// leaves the others' shares whole.
TEST(ReceiveBudgetTest, EachUidHoldsItsShare) {
    ReceiveBudget& budget = ReceiveBudget::self();
    const String16 permission("com.quilvo.permission.VSIM");
    const uid_t granted = 40001, other = 40002;
    const uid_t ungranted = 40100;  // and the uids after it
    grantPermission(permission, granted);
    grantPermission(permission, other);
    const size_t quarter = kReceiveBufferSize / 4, eighth = kReceiveBufferSize / 8;
    const size_t bk = ReceiveBudget::kBookkeeping;
    struct Take {
        uid_t uid;
        size_t size;
        bool oneway;
    };
    struct Case {
        const char* what;
        std::vector<Take> held;
        Take next;
        ReceiveBudget::Result want;
    };
    const Case cases[] = {
            {"a quarter", {}, {granted, quarter - bk, false}, ReceiveBudget::TAKEN},
            {"past a quarter",
             {},
             {granted, quarter - bk + 1, false},
             ReceiveBudget::OVER_UID_SHARE},
            {"past a quarter in two",
             {{granted, quarter / 2 - bk, false}},
             {granted, quarter / 2 - bk + 8, false},
             ReceiveBudget::OVER_UID_SHARE},
            {"a quarter of the one-way half",
             {},
             {granted, eighth - bk, true},
             ReceiveBudget::TAKEN},
            {"past it", {}, {granted, eighth - bk + 1, true}, ReceiveBudget::OVER_UID_SHARE},
            {"another uid's share is its own",
             {{granted, quarter - bk, false}},
             {other, quarter - bk, false},
             ReceiveBudget::TAKEN},
            {"the process's own uid has no share",
             {},
             {ReceiveBudget::kOwn, quarter, false},
             ReceiveBudget::TAKEN},
            {"granted nothing: 64 KiB", {}, {ungranted, 65536 - bk, false}, ReceiveBudget::TAKEN},
            {"past 64 KiB", {}, {ungranted, 65536 - bk + 1, true}, ReceiveBudget::OVER_UID_SHARE},
            {"granted nothing, together a quarter",
             {{ungranted, 65536 - bk, false},
              {ungranted + 1, 65536 - bk, false},
              {ungranted + 2, 65536 - bk, true}},
             {ungranted + 3, quarter - 3 * 65536 - bk, false},
             ReceiveBudget::TAKEN},
            {"past a quarter together",
             {{ungranted, 65536 - bk, false},
              {ungranted + 1, 65536 - bk, false},
              {ungranted + 2, 65536 - bk, true}},
             {ungranted + 3, quarter - 3 * 65536 - bk + 1, false},
             ReceiveBudget::OVER_UNGRANTED},
            {"a granted uid beside them all",
             {{ungranted, 65536 - bk, false},
              {ungranted + 1, 65536 - bk, false},
              {ungranted + 2, 65536 - bk, true},
              {ungranted + 3, quarter - 3 * 65536 - bk, false}},
             {granted, quarter - bk, false},
             ReceiveBudget::TAKEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Take& t : c.held)
            ASSERT_EQ(ReceiveBudget::TAKEN, budget.take(t.size, t.oneway, t.uid));
        const ReceiveBudget::Result r = budget.take(c.next.size, c.next.oneway, c.next.uid);
        EXPECT_EQ(c.want, r);
        if (r == ReceiveBudget::TAKEN) budget.give(c.next.size, c.next.oneway, c.next.uid);
        for (const Take& t : c.held) budget.give(t.size, t.oneway, t.uid);
        EXPECT_EQ(0u, budget.taken());
        EXPECT_EQ(0u, budget.takenBy(c.next.uid == ReceiveBudget::kOwn ? granted : c.next.uid));
    }
    revokePermission(permission, granted);
    revokePermission(permission, other);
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

// Between uids a binder's one-way calls take turns: a uid with a backlog has its calls run in
// its order, one for each turn, while a uid that comes later is not held behind all of them.
TEST(OnewayQueueTest, UidsTakeTurns) {
    OnewayQueue queue;
    sp<IBinder> a = new BBinder;
    auto job = [&](uid_t uid, uint32_t code) {
        return OnewayQueue::Job{a, new Parcel, 0, code, uid};
    };
    EXPECT_TRUE(queue.add(job(1, 10)));
    for (uint32_t code : {11u, 12u, 13u}) EXPECT_FALSE(queue.add(job(1, code)));
    EXPECT_FALSE(queue.add(job(2, 20)));
    EXPECT_FALSE(queue.add(job(2, 21)));
    EXPECT_FALSE(queue.add(job(3, 30)));
    std::vector<uint32_t> order;
    OnewayQueue::Job next;
    while (queue.next(a.get(), &next)) {
        order.push_back(next.code);
        delete next.data;
        if (next.code == 20) {
            EXPECT_FALSE(queue.add(job(3, 31)));  // while it runs
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{10, 20, 30, 11, 21, 31, 12, 13}), order);
}

// glibc keeps the free top of its main heap once a block of 1 MiB has been mapped and freed (its
// thresholds rise with it): a second after the last large block, the trim gives it back, all but
// the little it keeps, and a burst of large blocks costs one trim, not one each.
TEST(HeapTrimTest, TheFreeTopOfTheHeapGoesBackASecondAfterTheLastLargeBlock) {
    const size_t kBlock = 1024 * 1024;
    // Through a volatile pointer, or the compiler drops the pair.
    void* volatile block = malloc(kBlock);
    free(block);  // mapped, and the thresholds rise
    block = malloc(kBlock);
    memset(block, 1, kBlock);
    free(block);
    if (mallinfo2().keepcost < kBlock) GTEST_SKIP() << "this malloc keeps no free top to trim";

    const auto start = std::chrono::steady_clock::now();
    HeapTrim::self().freed(kBlock);
    usleep(500 * 1000);
    HeapTrim::self().freed(kBlock);  // a second block of the burst puts the trim off
    usleep(700 * 1000);
    EXPECT_GE(mallinfo2().keepcost, kBlock) << "trimmed before a second after the last block";
    while (mallinfo2().keepcost > HeapTrim::kKeptHeap + 64 * 1024 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        usleep(20 * 1000);
    }
    EXPECT_LE(mallinfo2().keepcost, HeapTrim::kKeptHeap + 64 * 1024);
    // Blocks under the bound leave the heap alone.
    block = malloc(kBlock);
    memset(block, 1, kBlock);
    free(block);
    HeapTrim::self().freed(HeapTrim::kTrimAbove - 1);
    usleep(1500 * 1000);
    EXPECT_GE(mallinfo2().keepcost, kBlock);
}

}  // namespace
}  // namespace host
}  // namespace android
