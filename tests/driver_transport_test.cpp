// The kernel binder driver's transport over a fake driver (support/FakeDriver.h), without a VM:
// what a thread writes for each call and reference, and what it makes of each answer the driver
// can give: replies, dead and failed replies, a reply that does not fit its caller, spawn
// requests, reference counts and death notices.
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include "host/driver/DriverProcess.h"
#include "host/driver/DriverThread.h"
#include "support/FakeDriver.h"
#include "support/LogCapture.h"

namespace android {
namespace host {
namespace {

using test::FakeDriver;

// Remembers who called it, and answers with the bytes 1 2 3 4.
class Recorder : public BBinder {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t) override {
        lastCode = code;
        lastPid = IPCThreadState::self()->getCallingPid();
        lastUid = IPCThreadState::self()->getCallingUid();
        lastSize = data.dataSize();
        reply->writeInt32(0x04030201);
        calls.fetch_add(1);
        return NO_ERROR;
    }

    // False if |count| calls have not arrived within 5 s.
    bool waitForCalls(int count) const {
        for (int i = 0; i < 500 && calls.load() < count; ++i) usleep(10 * 1000);
        return calls.load() >= count;
    }

    std::atomic<int> calls{0};
    uint32_t lastCode = 0;
    pid_t lastPid = -1;
    uid_t lastUid = 0;
    size_t lastSize = 0;
};

// Holds every call until opened, and keeps who called and the first int32 of each.
class Gate : public BBinder {
public:
    status_t onTransact(uint32_t, const Parcel& data, Parcel*, uint32_t) override {
        std::unique_lock<std::mutex> guard(mLock);
        mArrived.push_back(data.dataSize() >= 4 ? data.readInt32() : -1);
        mUids.push_back(IPCThreadState::self()->getCallingUid());
        mChanged.notify_all();
        mChanged.wait(guard, [this] { return mOpen; });
        ++mDone;
        mChanged.notify_all();
        return NO_ERROR;
    }

    void open() {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen = true;
        mChanged.notify_all();
    }
    // Waits until |n| calls arrived, or finished; false after 5 s.
    bool arrived(size_t n) {
        return waitUntil([&] { return mArrived.size() >= n; });
    }
    bool done(int n) {
        return waitUntil([&] { return mDone >= n; });
    }
    std::vector<int32_t> order() {
        std::lock_guard<std::mutex> guard(mLock);
        return mArrived;
    }
    std::vector<uid_t> uids() {
        std::lock_guard<std::mutex> guard(mLock);
        return mUids;
    }

private:
    template <class P>
    bool waitUntil(P done) {
        std::unique_lock<std::mutex> guard(mLock);
        return mChanged.wait_for(guard, std::chrono::seconds(5), done);
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    bool mOpen = false;
    int mDone = 0;
    std::vector<int32_t> mArrived;
    std::vector<uid_t> mUids;
};

std::vector<uint8_t> int32Bytes(int32_t value, size_t size = 4) {
    std::vector<uint8_t> bytes(size < 4 ? 4 : size);
    memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

class CountingRecipient : public IBinder::DeathRecipient {
public:
    void binderDied(const wp<IBinder>&) override { told.fetch_add(1); }
    std::atomic<int> told{0};
};

std::vector<uint8_t> bytesOf(const Parcel& p) {
    return std::vector<uint8_t>(p.data(), p.data() + p.dataSize());
}

class DriverTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        mFake = FakeDriver::make();
        ASSERT_NE(nullptr, mFake->process());
    }

    // The pool's threads stop before the log goes back to stderr: they say so as they stop.
    void TearDown() override { EXPECT_TRUE(mFake->shutDown()); }

    DriverProcess* process() { return mFake->process(); }

    // A pool of two threads: one may run one-way calls while the other takes more.
    void startTwoLoopers() {
        process()->startThreadPool();
        ASSERT_TRUE(mFake->waitFor(BC_ENTER_LOOPER));
        mFake->toPool(BR_SPAWN_LOOPER, NULL, 0);
        ASSERT_TRUE(mFake->waitFor(BC_REGISTER_LOOPER));
    }

    // Waits until the pool has let go of |object|, so that the test's own reference is its last
    // and it goes on the test's thread (ThreadSanitizer cannot see libutils' counts order the
    // two). False after 5 s.
    static bool poolLetGo(const RefBase* object) {
        for (int i = 0; i < 500 && object->getStrongCount() > 1; ++i) usleep(10 * 1000);
        return object->getStrongCount() == 1;
    }

    uint64_t onewayTo(const sp<BBinder>& target, const std::vector<uint8_t>& data, uid_t uid) {
        return mFake->transactionToPool(reinterpret_cast<uintptr_t>(target->getWeakRefs()),
                                        reinterpret_cast<uintptr_t>(target.get()), 1, TF_ONE_WAY,
                                        data, 0, uid);
    }

    // The commands |cmd| written for |handle|.
    size_t countFor(uint32_t cmd, uint32_t handle) {
        size_t n = 0;
        for (const FakeDriver::Command& c : mFake->commands(cmd)) n += c.handle() == handle;
        return n;
    }

    test::LogCapture mLog;
    FakeDriver* mFake = NULL;
};

// A call is one write and read: the reply is read where the driver put it, and its buffer goes
// back with the thread's next command, once the caller is done with the reply.
TEST_F(DriverTransportTest, ACallIsOneIoctlAndItsReplyIsReadInPlace) {
    sp<IBinder> proxy = process()->proxyFor(5);
    mFake->answerNext(FakeDriver::REPLY, {9, 8, 7, 6});
    Parcel data;
    data.writeInt32(42);
    std::unique_ptr<Parcel> reply(new Parcel);
    ASSERT_EQ(NO_ERROR, proxy->transact(7, data, reply.get()));
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 6}), bytesOf(*reply));
    EXPECT_TRUE(process()->inMapping(reply->data(), reply->dataSize()));

    std::vector<FakeDriver::Command> written = mFake->commands();
    ASSERT_EQ(static_cast<uint32_t>(BC_TRANSACTION), written.back().cmd);
    const binder_transaction_data tr = written.back().transaction();
    EXPECT_EQ(5u, tr.target.handle);
    EXPECT_EQ(7u, tr.code);
    EXPECT_EQ(static_cast<uint32_t>(TF_ACCEPT_FDS), tr.flags);
    EXPECT_EQ(bytesOf(data), written.back().data);
    EXPECT_TRUE(mFake->commands(BC_FREE_BUFFER).empty());
    const uint64_t replyBuffer = reinterpret_cast<uintptr_t>(reply->data());

    // Done with it: its free waits for the next call, and goes in that call's write.
    reply.reset();
    EXPECT_TRUE(mFake->commands(BC_FREE_BUFFER).empty());
    Parcel again;
    ASSERT_EQ(NO_ERROR, proxy->transact(8, data, &again));
    written = mFake->commands();
    ASSERT_EQ(static_cast<uint32_t>(BC_TRANSACTION), written.back().cmd);
    const std::vector<FakeDriver::Command> freed = mFake->commands(BC_FREE_BUFFER);
    ASSERT_EQ(1u, freed.size());
    EXPECT_EQ(replyBuffer, freed[0].pointer());
    EXPECT_EQ(written.back().write, freed[0].write);

    // A thread done with calls for a while sends it at once, alone.
    const uint64_t againBuffer = reinterpret_cast<uintptr_t>(again.data());
    again.freeData();
    EXPECT_EQ(1u, mFake->commands(BC_FREE_BUFFER).size());
    DriverThread::current(process()).flushCommands();
    ASSERT_EQ(2u, mFake->commands(BC_FREE_BUFFER).size());
    EXPECT_EQ(againBuffer, mFake->commands(BC_FREE_BUFFER)[1].pointer());
    EXPECT_EQ(static_cast<uint32_t>(BC_FREE_BUFFER), mFake->commands().back().cmd);
}

// A reply read in place that is written to, or read past its data, takes a copy of its own
// first, with its bytes, and gives the driver's buffer back.
TEST_F(DriverTransportTest, AReplyReadInPlaceIsCopiedBeforeAnythingChangesIt) {
    sp<IBinder> proxy = process()->proxyFor(5);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::function<void(Parcel*)> touch;
        std::vector<uint8_t> after;
    } cases[] = {
            {"written to",
             {'a', 'b', 'c', 0},
             [](Parcel* p) { p->writeInt32(0x44434241); },
             {'a', 'b', 'c', 0, 'A', 'B', 'C', 'D'}},
            // A C string's padding runs past the driver's data: the position follows it.
            {"read past its data",
             {'a', 'b', 0},
             [](Parcel* p) {
                 p->setDataPosition(0);
                 p->readCString();
             },
             {'a', 'b', 0, 0}},
            {"given another's bytes",
             {'a', 'b', 'c', 0},
             [](Parcel* p) { p->setData(NULL, 0); },
             {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mFake->answerNext(FakeDriver::REPLY, c.bytes);
        Parcel data, reply;
        ASSERT_EQ(NO_ERROR, proxy->transact(1, data, &reply));
        ASSERT_TRUE(process()->inMapping(reply.data(), reply.dataSize()));
        const size_t freedBefore = mFake->commands(BC_FREE_BUFFER).size();
        reply.setDataPosition(reply.dataSize());
        c.touch(&reply);
        EXPECT_EQ(c.after, bytesOf(reply));
        // The free is queued at once, and goes with the next command.
        process()->proxyFor(99);
        EXPECT_EQ(freedBefore + 1, mFake->commands(BC_FREE_BUFFER).size());
    }
}

// What each answer of the driver makes of a call, and of the reference after it.
TEST_F(DriverTransportTest, EachAnswerOfTheDriverIsItsStatus) {
    struct Case {
        const char* name;
        FakeDriver::Answer answer;
        status_t status;
        status_t want;
        bool aliveAfter;
    };
    const Case cases[] = {
            {"a reply", FakeDriver::REPLY, 0, NO_ERROR, true},
            {"a status reply", FakeDriver::STATUS_REPLY, INVALID_OPERATION, INVALID_OPERATION,
             true},
            {"a failed reply", FakeDriver::FAILED_REPLY, 0, FAILED_TRANSACTION, true},
            {"a dead reply", FakeDriver::DEAD_REPLY, 0, DEAD_OBJECT, false},
    };
    uint32_t handle = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sp<IBinder> proxy = process()->proxyFor(++handle);
        mFake->answerNext(c.answer, {}, c.status);
        const size_t freedBefore = mFake->commands(BC_FREE_BUFFER).size();
        {
            Parcel data, reply;
            reply.writeInt32(1);  // emptied by a failure
            EXPECT_EQ(c.want, proxy->transact(1, data, &reply));
            if (c.want != NO_ERROR) {
                EXPECT_EQ(0u, reply.dataSize());
            }
        }
        EXPECT_EQ(c.aliveAfter, proxy->isBinderAlive());
        // A status reply's buffer is freed like any other, with the next command; the others
        // bring none.
        process()->proxyFor(100 + handle);
        const bool brought = c.answer == FakeDriver::REPLY || c.answer == FakeDriver::STATUS_REPLY;
        EXPECT_EQ(freedBefore + (brought ? 1 : 0), mFake->commands(BC_FREE_BUFFER).size());
        // A binder that died stays dead: its next call does not reach the driver.
        if (!c.aliveAfter) {
            const size_t sent = mFake->commands(BC_TRANSACTION).size();
            Parcel data, reply;
            EXPECT_EQ(DEAD_OBJECT, proxy->transact(1, data, &reply));
            EXPECT_EQ(sent, mFake->commands(BC_TRANSACTION).size());
        }
    }
}

TEST_F(DriverTransportTest, AOnewayCallEndsWithItsCompletion) {
    sp<IBinder> proxy = process()->proxyFor(3);
    Parcel data;
    data.writeInt32(1);
    ASSERT_EQ(NO_ERROR, proxy->transact(4, data, NULL, IBinder::FLAG_ONEWAY));
    const std::vector<FakeDriver::Command> sent = mFake->commands(BC_TRANSACTION);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(static_cast<uint32_t>(TF_ACCEPT_FDS | TF_ONE_WAY), sent[0].transaction().flags);
    EXPECT_TRUE(mFake->commands(BC_FREE_BUFFER).empty());
}

// The pool serves a transaction with the driver's word on the sender, replies with the request's
// buffer freed in the same write, and frees a one-way request's buffer without a reply.
TEST_F(DriverTransportTest, ThePoolServesWithTheSenderTheDriverNames) {
    sp<Recorder> service = new Recorder;
    process()->startThreadPool();
    ASSERT_TRUE(mFake->waitFor(BC_ENTER_LOOPER));
    const uint64_t ptr = reinterpret_cast<uintptr_t>(service->getWeakRefs());
    const uint64_t cookie = reinterpret_cast<uintptr_t>(service.get());

    const uint64_t request = mFake->transactionToPool(ptr, cookie, 3, 0, {1, 0, 0, 0}, 321, 1234);
    ASSERT_TRUE(mFake->waitFor(BC_REPLY));
    ASSERT_TRUE(mFake->waitFor(BC_FREE_BUFFER));
    EXPECT_EQ(3u, service->lastCode);
    EXPECT_EQ(321, service->lastPid);
    EXPECT_EQ(1234u, service->lastUid);
    const FakeDriver::Command reply = mFake->commands(BC_REPLY)[0];
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), reply.data);
    const FakeDriver::Command freed = mFake->commands(BC_FREE_BUFFER)[0];
    EXPECT_EQ(request, freed.pointer());
    EXPECT_EQ(reply.write, freed.write);
    EXPECT_EQ(reply.thread, freed.thread);

    const uint64_t oneway =
            mFake->transactionToPool(ptr, cookie, 5, TF_ONE_WAY, {}, /*pid=*/0, 1234);
    ASSERT_TRUE(mFake->waitFor(BC_FREE_BUFFER, 2));
    EXPECT_EQ(oneway, mFake->commands(BC_FREE_BUFFER)[1].pointer());
    EXPECT_EQ(1u, mFake->commands(BC_REPLY).size());
    // The buffer goes before the call runs: a one-way call is copied out of it first.
    ASSERT_TRUE(service->waitForCalls(2));
    EXPECT_EQ(0, service->lastPid);
    EXPECT_TRUE(poolLetGo(service.get()));
}

// The driver stops at a reply that does not fit its caller: the request's buffer, which was
// behind the reply in that write, goes in the next one, or it would leak.
TEST_F(DriverTransportTest, AFreeBehindAFailedReplyIsSentAgain) {
    sp<Recorder> service = new Recorder;
    process()->startThreadPool();
    ASSERT_TRUE(mFake->waitFor(BC_ENTER_LOOPER));
    mFake->failNextReply();
    const uint64_t request = mFake->transactionToPool(
            reinterpret_cast<uintptr_t>(service->getWeakRefs()),
            reinterpret_cast<uintptr_t>(service.get()), 3, 0, {}, 321, 1234);
    ASSERT_TRUE(mFake->waitFor(BC_FREE_BUFFER));
    const std::vector<FakeDriver::Command> replies = mFake->commands(BC_REPLY);
    const std::vector<FakeDriver::Command> freed = mFake->commands(BC_FREE_BUFFER);
    ASSERT_EQ(1u, replies.size());
    ASSERT_EQ(1u, freed.size());
    EXPECT_EQ(request, freed[0].pointer());
    EXPECT_GT(freed[0].write, replies[0].write);
    EXPECT_TRUE(poolLetGo(service.get()));
}

// A one-way call leaves the driver's buffer at once, whatever the calls before it still hold:
// the kernel's one-way space, shared by every sender, is held only while the call is copied out.
// The copies run one at a time, each sender's in order, the senders in turn.
TEST_F(DriverTransportTest, OnewayCallsLeaveTheBufferAtOnceAndTakeTurns) {
    startTwoLoopers();
    sp<Gate> gate = new Gate;
    const uint64_t first = onewayTo(gate, int32Bytes(1), 1000);
    ASSERT_TRUE(gate->arrived(1));
    std::vector<uint64_t> buffers = {first};
    buffers.push_back(onewayTo(gate, int32Bytes(2), 1000));
    buffers.push_back(onewayTo(gate, int32Bytes(3), 1000));
    buffers.push_back(onewayTo(gate, int32Bytes(4), 1001));
    ASSERT_TRUE(mFake->waitFor(BC_FREE_BUFFER, 4));
    EXPECT_EQ(1u, gate->order().size());  // the first still runs
    std::vector<uint64_t> freed;
    for (const FakeDriver::Command& c : mFake->commands(BC_FREE_BUFFER))
        freed.push_back(c.pointer());
    EXPECT_EQ(buffers, freed);

    gate->open();
    ASSERT_TRUE(gate->done(4));
    EXPECT_EQ((std::vector<int32_t>{1, 2, 4, 3}), gate->order());
    EXPECT_EQ((std::vector<uid_t>{1000, 1000, 1001, 1000}), gate->uids());
    EXPECT_TRUE(poolLetGo(gate.get()));
}

// Beyond its sender's share of the queue a one-way call is dropped, and said so; its buffer goes
// back all the same, and other senders' calls are taken.
TEST_F(DriverTransportTest, AOnewayCallBeyondItsSendersShareIsDropped) {
    startTwoLoopers();
    sp<Gate> gate = new Gate;
    onewayTo(gate, int32Bytes(1, 40000), 2000);  // uids granted nothing hold 64 KiB each
    ASSERT_TRUE(gate->arrived(1));
    onewayTo(gate, int32Bytes(2, 40000), 2000);
    onewayTo(gate, int32Bytes(3, 40000), 2001);
    ASSERT_TRUE(mFake->waitFor(BC_FREE_BUFFER, 3));
    gate->open();
    ASSERT_TRUE(gate->done(2));
    EXPECT_EQ((std::vector<int32_t>{1, 3}), gate->order());
    const std::vector<test::LogLine> lines = mLog.linesTagged("HostBinder");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(
            "one-way transaction of 40000 bytes from uid 2000 dropped: it does not fit that "
            "uid's share of the one-way queue",
            lines[0].message);
    EXPECT_TRUE(poolLetGo(gate.get()));
}

// Every descriptor that arrives in a buffer, alone or in an array, is closed before the buffer
// goes back, whether it came with a request, a one-way call or a reply; nothing else is.
TEST_F(DriverTransportTest, DescriptorsThatCameInABufferAreClosedWithIt) {
    // A descriptor object, a buffer object holding two more, and the array that names them there.
    binder_fd_object fd;
    memset(&fd, 0, sizeof(fd));
    fd.hdr.type = BINDER_TYPE_FD;
    fd.fd = 77;
    const uint32_t inArray[2] = {78, 79};
    binder_buffer_object parent;
    memset(&parent, 0, sizeof(parent));
    parent.hdr.type = BINDER_TYPE_PTR;
    parent.buffer =
            mFake->place(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(inArray),
                                              reinterpret_cast<const uint8_t*>(inArray) + 8));
    parent.length = 8;
    binder_fd_array_object array;
    memset(&array, 0, sizeof(array));
    array.hdr.type = BINDER_TYPE_FDA;
    array.num_fds = 2;
    array.parent = 1;
    std::vector<uint8_t> data;
    for (const auto& piece : {std::make_pair<const void*, size_t>(&fd, sizeof(fd)),
                              std::make_pair<const void*, size_t>(&parent, sizeof(parent)),
                              std::make_pair<const void*, size_t>(&array, sizeof(array))}) {
        const uint8_t* const p = static_cast<const uint8_t*>(piece.first);
        data.insert(data.end(), p, p + piece.second);
    }
    const std::vector<binder_size_t> offsets = {0, sizeof(fd), sizeof(fd) + sizeof(parent)};
    // An array whose parent is no buffer object names nothing to close.
    binder_fd_array_object stray = array;
    stray.parent = 0;
    std::vector<uint8_t> strayData(data.begin(), data.begin() + sizeof(fd));
    strayData.insert(strayData.end(), reinterpret_cast<const uint8_t*>(&stray),
                     reinterpret_cast<const uint8_t*>(&stray) + sizeof(stray));

    sp<Recorder> service = new Recorder;
    startTwoLoopers();
    const uint64_t ptr = reinterpret_cast<uintptr_t>(service->getWeakRefs());
    const uint64_t cookie = reinterpret_cast<uintptr_t>(service.get());
    mFake->transactionToPool(ptr, cookie, 1, 0, data, 321, 1234, offsets);
    ASSERT_TRUE(mFake->waitFor(BC_FREE_BUFFER, 1));
    EXPECT_EQ((std::vector<int>{77, 78, 79}), mFake->closed());
    mFake->transactionToPool(ptr, cookie, 1, TF_ONE_WAY, strayData, 0, 1234, {0, sizeof(fd)});
    ASSERT_TRUE(mFake->waitFor(BC_FREE_BUFFER, 2));
    EXPECT_EQ((std::vector<int>{77, 78, 79, 77}), mFake->closed());

    mFake->answerNext(FakeDriver::REPLY, data, 0, offsets);
    Parcel request, reply;
    ASSERT_EQ(NO_ERROR, process()->proxyFor(5)->transact(1, request, &reply));
    EXPECT_EQ((std::vector<int>{77, 78, 79, 77, 77, 78, 79}), mFake->closed());
    // The bytes stay as the driver wrote them.
    ASSERT_EQ(data.size(), reply.dataSize());
    EXPECT_EQ(0, memcmp(data.data(), reply.data(), data.size()));
    ASSERT_TRUE(service->waitForCalls(2));
    EXPECT_TRUE(poolLetGo(service.get()));
}

TEST_F(DriverTransportTest, TheDriverAsksForLoopersAndGetsNamedOnes) {
    process()->startThreadPool();
    ASSERT_TRUE(mFake->waitFor(BC_ENTER_LOOPER));
    mFake->toPool(BR_SPAWN_LOOPER, NULL, 0);
    mFake->toPool(BR_SPAWN_LOOPER, NULL, 0);
    ASSERT_TRUE(mFake->waitFor(BC_REGISTER_LOOPER, 2));
    const std::string first = mFake->commands(BC_ENTER_LOOPER)[0].thread;
    const std::vector<FakeDriver::Command> spawned = mFake->commands(BC_REGISTER_LOOPER);
    for (const std::string& name : {first, spawned[0].thread, spawned[1].thread}) {
        EXPECT_EQ(0u, name.rfind("Binder_", 0)) << name;
    }
    EXPECT_NE(first, spawned[0].thread);
    EXPECT_NE(spawned[0].thread, spawned[1].thread);
    // A second start starts nothing.
    process()->startThreadPool();
    EXPECT_EQ(1u, mFake->commands(BC_ENTER_LOOPER).size());
}

// A reference holds its handle from its making until its last sp<> goes; one handle has one
// reference at a time, and a handle that a reply brings becomes that reference.
TEST_F(DriverTransportTest, AReferenceHoldsItsHandleForItsLife) {
    {
        sp<IBinder> a = process()->proxyFor(7);
        sp<IBinder> b = process()->proxyFor(7);
        EXPECT_EQ(a, b);
        EXPECT_EQ(7, a->remoteBinder()->handle());
        EXPECT_EQ(1u, countFor(BC_INCREFS, 7));
        EXPECT_EQ(1u, countFor(BC_ACQUIRE, 7));
        EXPECT_EQ(0u, countFor(BC_RELEASE, 7));

        flat_binder_object obj;
        memset(&obj, 0, sizeof(obj));
        obj.hdr.type = BINDER_TYPE_HANDLE;
        obj.flags = 0x17f;
        obj.handle = 7;
        std::vector<uint8_t> bytes(sizeof(obj));
        memcpy(bytes.data(), &obj, sizeof(obj));
        mFake->answerNext(FakeDriver::REPLY, bytes, 0, {0});
        Parcel data, reply;
        ASSERT_EQ(NO_ERROR, process()->proxyFor(8)->transact(1, data, &reply));
        EXPECT_EQ(a, reply.readStrongBinder());
    }
    EXPECT_EQ(1u, countFor(BC_RELEASE, 7));
    EXPECT_EQ(1u, countFor(BC_DECREFS, 7));
    EXPECT_EQ(1u, countFor(BC_RELEASE, 8));
    // Made anew after it went.
    sp<IBinder> again = process()->proxyFor(7);
    EXPECT_EQ(2u, countFor(BC_ACQUIRE, 7));
}

// The driver's own references on an object of this process are taken and answered, and let go.
TEST_F(DriverTransportTest, TheDriversReferencesOnALocalObjectAreHeldAndLetGo) {
    sp<BBinder> local = new Recorder;
    process()->startThreadPool();
    ASSERT_TRUE(mFake->waitFor(BC_ENTER_LOOPER));
    binder_ptr_cookie pc;
    pc.ptr = reinterpret_cast<uintptr_t>(local->getWeakRefs());
    pc.cookie = reinterpret_cast<uintptr_t>(local.get());
    const int strongBefore = local->getStrongCount();
    const int weakBefore = local->getWeakRefs()->getWeakCount();
    mFake->toPool(BR_INCREFS, pc);
    mFake->toPool(BR_ACQUIRE, pc);
    ASSERT_TRUE(mFake->waitFor(BC_ACQUIRE_DONE));
    for (uint32_t done : {BC_INCREFS_DONE, BC_ACQUIRE_DONE}) {
        const std::vector<FakeDriver::Command> c = mFake->commands(done);
        ASSERT_EQ(1u, c.size());
        binder_ptr_cookie got;
        memcpy(&got, c[0].arg.data(), sizeof(got));
        EXPECT_EQ(pc.ptr, got.ptr);
        EXPECT_EQ(pc.cookie, got.cookie);
    }
    EXPECT_EQ(strongBefore + 1, local->getStrongCount());
    EXPECT_LE(weakBefore + 1, local->getWeakRefs()->getWeakCount());

    mFake->toPool(BR_RELEASE, pc);
    mFake->toPool(BR_DECREFS, pc);
    // Both are answered by nothing: what follows them shows they were handled.
    mFake->toPool(BR_SPAWN_LOOPER, NULL, 0);
    ASSERT_TRUE(mFake->waitFor(BC_REGISTER_LOOPER));
    EXPECT_EQ(strongBefore, local->getStrongCount());
    EXPECT_EQ(weakBefore, local->getWeakRefs()->getWeakCount());
    EXPECT_TRUE(poolLetGo(local.get()));
}

TEST_F(DriverTransportTest, ADeathNoticeTellsEachRecipientOnceOnThePool) {
    sp<IBinder> proxy = process()->proxyFor(4);
    sp<CountingRecipient> first = new CountingRecipient, second = new CountingRecipient;
    ASSERT_EQ(NO_ERROR, proxy->linkToDeath(first));
    ASSERT_EQ(NO_ERROR, proxy->linkToDeath(second));
    // One notice for the reference, asked for after a one-way ping, which waits for nothing,
    // found it alive; the pool runs for it.
    const std::vector<FakeDriver::Command> asked = mFake->commands(BC_REQUEST_DEATH_NOTIFICATION);
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(4u, asked[0].handle());
    const std::vector<FakeDriver::Command> pings = mFake->commands(BC_TRANSACTION);
    ASSERT_EQ(1u, pings.size());
    EXPECT_EQ(static_cast<uint32_t>(IBinder::PING_TRANSACTION), pings[0].transaction().code);
    EXPECT_EQ(static_cast<uint32_t>(TF_ONE_WAY | TF_ACCEPT_FDS), pings[0].transaction().flags);
    ASSERT_TRUE(mFake->waitFor(BC_ENTER_LOOPER));

    const binder_uintptr_t cookie = asked[0].deathCookie();
    mFake->toPool(BR_DEAD_BINDER, cookie);
    ASSERT_TRUE(mFake->waitFor(BC_DEAD_BINDER_DONE));
    EXPECT_EQ(cookie, mFake->commands(BC_DEAD_BINDER_DONE)[0].pointer());
    EXPECT_EQ(1, first->told.load());
    EXPECT_EQ(1, second->told.load());
    EXPECT_FALSE(proxy->isBinderAlive());
    EXPECT_EQ(DEAD_OBJECT, proxy->linkToDeath(first));
    EXPECT_EQ(DEAD_OBJECT, proxy->unlinkToDeath(first));

    // Told again, nobody hears it twice.
    mFake->toPool(BR_DEAD_BINDER, cookie);
    ASSERT_TRUE(mFake->waitFor(BC_DEAD_BINDER_DONE, 2));
    EXPECT_EQ(1, first->told.load());
}

TEST_F(DriverTransportTest, UnlinkingTheLastRecipientTakesTheNoticeBack) {
    sp<IBinder> proxy = process()->proxyFor(6);
    sp<CountingRecipient> recipient = new CountingRecipient;
    ASSERT_EQ(NO_ERROR, proxy->linkToDeath(recipient, reinterpret_cast<void*>(1)));
    const binder_uintptr_t cookie = mFake->commands(BC_REQUEST_DEATH_NOTIFICATION)[0].deathCookie();
    EXPECT_EQ(NAME_NOT_FOUND, proxy->unlinkToDeath(NULL, reinterpret_cast<void*>(2)));
    EXPECT_TRUE(mFake->commands(BC_CLEAR_DEATH_NOTIFICATION).empty());
    ASSERT_EQ(NO_ERROR, proxy->unlinkToDeath(NULL, reinterpret_cast<void*>(1)));
    const std::vector<FakeDriver::Command> cleared = mFake->commands(BC_CLEAR_DEATH_NOTIFICATION);
    ASSERT_EQ(1u, cleared.size());
    EXPECT_EQ(6u, cleared[0].handle());
    EXPECT_EQ(cookie, cleared[0].deathCookie());

    // A notice that crossed the unlinking tells nobody, and is still answered.
    mFake->toPool(BR_DEAD_BINDER, cookie);
    ASSERT_TRUE(mFake->waitFor(BC_DEAD_BINDER_DONE));
    EXPECT_EQ(0, recipient->told.load());
}

TEST_F(DriverTransportTest, ABinderFoundDeadAsItLinksIsNotWatched) {
    sp<IBinder> proxy = process()->proxyFor(9);
    mFake->answerNext(FakeDriver::DEAD_REPLY);
    sp<CountingRecipient> recipient = new CountingRecipient;
    EXPECT_EQ(DEAD_OBJECT, proxy->linkToDeath(recipient));
    EXPECT_TRUE(mFake->commands(BC_REQUEST_DEATH_NOTIFICATION).empty());
    EXPECT_FALSE(proxy->isBinderAlive());
}

}  // namespace
}  // namespace host
}  // namespace android
