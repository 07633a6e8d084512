// The kernel binder driver's transport over a fake driver (support/FakeDriver.h), without a VM:
// what a thread writes for each call and reference, and what it makes of each answer the driver
// can give: replies, dead and failed replies, a reply that does not fit its caller, spawn
// requests, reference counts and death notices.
#include <string.h>
#include <sys/types.h>

#include <atomic>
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

    std::atomic<int> calls{0};
    uint32_t lastCode = 0;
    pid_t lastPid = -1;
    uid_t lastUid = 0;
    size_t lastSize = 0;
};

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

    // The commands |cmd| written for |handle|.
    size_t countFor(uint32_t cmd, uint32_t handle) {
        size_t n = 0;
        for (const FakeDriver::Command& c : mFake->commands(cmd)) n += c.handle() == handle;
        return n;
    }

    test::LogCapture mLog;
    FakeDriver* mFake = NULL;
};

TEST_F(DriverTransportTest, ACallIsOneTransactionAndItsReplyIsReadThenFreed) {
    sp<IBinder> proxy = process()->proxyFor(5);
    mFake->answerNext(FakeDriver::REPLY, {9, 8, 7, 6});
    Parcel data, reply;
    data.writeInt32(42);
    ASSERT_EQ(NO_ERROR, proxy->transact(7, data, &reply));
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 6}), bytesOf(reply));

    const std::vector<FakeDriver::Command> sent = mFake->commands(BC_TRANSACTION);
    ASSERT_EQ(1u, sent.size());
    const binder_transaction_data tr = sent[0].transaction();
    EXPECT_EQ(5u, tr.target.handle);
    EXPECT_EQ(7u, tr.code);
    EXPECT_EQ(static_cast<uint32_t>(TF_ACCEPT_FDS), tr.flags);
    EXPECT_EQ(bytesOf(data), sent[0].data);
    // The reply's buffer goes back to the driver.
    const std::vector<FakeDriver::Command> freed = mFake->commands(BC_FREE_BUFFER);
    ASSERT_EQ(1u, freed.size());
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
        Parcel data, reply;
        reply.writeInt32(1);  // emptied by a failure
        EXPECT_EQ(c.want, proxy->transact(1, data, &reply));
        if (c.want != NO_ERROR) {
            EXPECT_EQ(0u, reply.dataSize());
        }
        EXPECT_EQ(c.aliveAfter, proxy->isBinderAlive());
        // A status reply's buffer is freed like any other; the others bring none.
        const bool brought = c.answer == FakeDriver::REPLY || c.answer == FakeDriver::STATUS_REPLY;
        EXPECT_EQ(freedBefore + (brought ? 1 : 0), mFake->commands(BC_FREE_BUFFER).size());
        // A binder that died stays dead: its next call does not reach the driver.
        if (!c.aliveAfter) {
            const size_t sent = mFake->commands(BC_TRANSACTION).size();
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
    EXPECT_EQ(2, service->calls.load());
    EXPECT_EQ(0, service->lastPid);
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
}

TEST_F(DriverTransportTest, ADeathNoticeTellsEachRecipientOnceOnThePool) {
    sp<IBinder> proxy = process()->proxyFor(4);
    sp<CountingRecipient> first = new CountingRecipient, second = new CountingRecipient;
    ASSERT_EQ(NO_ERROR, proxy->linkToDeath(first));
    ASSERT_EQ(NO_ERROR, proxy->linkToDeath(second));
    // One notice for the reference, asked for after a ping found it alive; the pool runs for it.
    const std::vector<FakeDriver::Command> asked = mFake->commands(BC_REQUEST_DEATH_NOTIFICATION);
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(4u, asked[0].handle());
    ASSERT_EQ(1u, mFake->commands(BC_TRANSACTION).size());
    EXPECT_EQ(static_cast<uint32_t>(IBinder::PING_TRANSACTION),
              mFake->commands(BC_TRANSACTION)[0].transaction().code);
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
