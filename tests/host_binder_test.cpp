// The stand-in's binders: a local BBinder's transact(), and the remote reference of the in-process
// transport, which copies requests and replies and carries the sender's identity.
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <binder/Binder.h>
#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include "support/MockServiceTest.h"

namespace android {
namespace test {
namespace {

using ::testing::Return;

// Exercises binders at three levels: transact() called directly on a local BBinder, remote
// references from host::remoteBinderFor() around small services, and mRemote with the mock service
// behind it. The services record or send back what they saw during the call, and the tests compare
// that with what the caller sent or with the identity it had set. PlainBinder, the local case,
// counts its onTransact() calls, so a code answered before reaching it can be told apart.
class PlainBinder : public BBinder {
public:
    int calls = 0;
    const String16& getInterfaceDescriptor() const override {
        // Static because a reference is returned, which must stay valid after the call.
        static const String16 sName("plain");
        return sName;
    }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        ++calls;
        mFirstInt = data.readInt32();
        if (code == 1) {
            reply->writeInt32(mFirstInt + 1);
            return NO_ERROR;
        }
        // The base class answers INTERFACE_TRANSACTION with getInterfaceDescriptor() and returns
        // UNKNOWN_TRANSACTION for a code it does not know, such as 99 below.
        return BBinder::onTransact(code, data, reply, flags);
    }

public:
    int32_t mFirstInt = 0;
};

TEST(HostBinderTest, TransactRewindsAndAnswersPingItself) {
    sp<PlainBinder> b = new PlainBinder;
    Parcel data, reply;
    data.writeInt32(41);
    EXPECT_THAT(b->transact(1, data, &reply), IsStatus(NO_ERROR));  // data read from its start
    EXPECT_EQ(41, b->mFirstInt);
    // The reply is rewound too, so the caller can read it without setDataPosition().
    EXPECT_EQ(0u, reply.dataPosition());
    EXPECT_EQ(42, reply.readInt32());

    Parcel ping, pong;
    EXPECT_THAT(b->transact(IBinder::PING_TRANSACTION, ping, &pong), IsStatus(NO_ERROR));
    // Still 1, from the first call: the ping was answered without onTransact().
    EXPECT_EQ(1, b->calls);
    EXPECT_EQ(0, pong.readInt32());

    Parcel q, a;
    EXPECT_THAT(b->transact(IBinder::INTERFACE_TRANSACTION, q, &a), IsStatus(NO_ERROR));
    EXPECT_TRUE(a.readString16() == String16("plain"));
    Parcel u, ua;
    EXPECT_THAT(b->transact(99, u, &ua), IsStatus(UNKNOWN_TRANSACTION));
}

TEST(RemoteBinderTest, CopiesBothWaysAndCarriesTheSender) {
    struct Echo : public BBinder {
        const void* seenData = nullptr;
        pid_t pid = 0;
        uid_t uid = 0;
        status_t onTransact(uint32_t, const Parcel& data, Parcel* reply, uint32_t) override {
            // Kept for comparing addresses only; the request may be gone once the call returns, so
            // it must not be dereferenced.
            seenData = data.data();
            pid = IPCThreadState::self()->getCallingPid();
            uid = IPCThreadState::self()->getCallingUid();
            reply->writeInt32(data.readInt32());
            // An arbitrary status, to show that the caller gets the service's own result
            // unchanged.
            return 123;
        }
    };
    sp<Echo> service = new Echo;
    sp<IBinder> remote = host::remoteBinderFor(service);
    // No local object behind the reference: a caller must go through a proxy and cannot reach the
    // service directly.
    EXPECT_EQ(nullptr, remote->localBinder());
    EXPECT_TRUE(remote->queryLocalInterface(String16("plain")) == NULL);

    Parcel data, reply;
    data.writeInt32(5);
    {
        host::CallingIdentity outer(1001, 2002);
        // The arguments are uid, then pid. The innermost identity counts, so the service must see
        // 3003 and 4004, not 1001 and 2002.
        host::CallingIdentity inner(3003, 4004);
        EXPECT_EQ(123, remote->transact(1, data, &reply, 0));
        EXPECT_EQ(3003u, service->uid);
        EXPECT_EQ(4004, service->pid);
    }
    EXPECT_NE(data.data(), service->seenData);  // the service never reads the caller's memory
    EXPECT_EQ(5, reply.readInt32());

    Parcel again, reply2;
    again.writeInt32(6);
    // Both identities ended with their block, so this call carries the process's real uid and pid.
    remote->transact(1, again, &reply2, 0);
    EXPECT_EQ(getuid(), service->uid);
    EXPECT_EQ(getpid(), service->pid);
    // Outside a transaction the thread sees its own process.
    EXPECT_EQ(getuid(), IPCThreadState::self()->getCallingUid());
    EXPECT_EQ(getpid(), IPCThreadState::self()->getCallingPid());
}

TEST(RemoteBinderTest, ForkedChildIsItsOwnCallerOutsideATransaction) {
    struct Caller : public BBinder {
        status_t onTransact(uint32_t, const Parcel&, Parcel* reply, uint32_t) override {
            return reply->writeInt32(IPCThreadState::self()->getCallingPid());
        }
    };
    sp<IBinder> remote = host::remoteBinderFor(new Caller);
    // Creates this thread's state before fork(), so the child inherits it. A pid remembered in it
    // would be the parent's, which is what the child checks for.
    ASSERT_EQ(getpid(), IPCThreadState::self()->getCallingPid());  // the state exists before

    // The child's verdict comes through a pipe, not its exit status, which memcheck replaces when
    // the child leaves without the static destructors.
    int verdict[2];
    ASSERT_EQ(0, pipe(verdict));
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        close(verdict[0]);
        // The checks run in order and stop at the first failure, whose digit is sent; '0' means
        // that all four passed.
        char result = '0';
        Parcel data, reply;
        if (IPCThreadState::self()->getCallingPid() != getpid()) {
            result = '1';
        } else if (IPCThreadState::self()->getCallingUid() != getuid()) {
            result = '2';
        } else if (remote->transact(1, data, &reply, 0) != NO_ERROR) {
            result = '3';
        } else if (reply.readInt32() != getpid()) {
            result = '4';  // its calls must carry the child
        }
        // _exit() keeps the child from running the parent's remaining tests and exit handlers. Its
        // status tells only whether the verdict was written.
        _exit(write(verdict[1], &result, 1) == 1 ? 0 : 1);
    }
    // With the parent's copy of the write end closed, read() returns 0 if the child dies before
    // writing. Otherwise it would wait forever; result then stays 'x' and fails the last check.
    close(verdict[1]);
    char result = 'x';
    EXPECT_EQ(1, read(verdict[0], &result, 1));
    close(verdict[0]);
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    EXPECT_EQ('0', result) << "1: pid, 2: uid, 3: transact, 4: sender's pid";
}

// The service's reply through the remote reference, with the library's stub behind it.
class RemoteReplyTest : public MockServiceTest {};

// The service's reply replaces whatever the caller's parcel held, and reads from its start.
TEST_F(RemoteReplyTest, ReplyHoldsOnlyWhatTheServiceWrote) {
    // An empty parcel, one larger than the reply and one far larger. With 3000 bytes of junk the
    // size must still end as 4, not 3004.
    for (size_t before : {size_t(0), size_t(12), size_t(3000)}) {
        SCOPED_TRACE(before);
        Parcel data;
        writeToken(data);
        Parcel reply;
        const std::vector<uint8_t> junk = bytePattern(before, 5);
        // Leaves the position behind the junk, so the 0 expected below must come from transact().
        reply.write(junk.data(), junk.size());
        EXPECT_CALL(*mService, get_value()).WillOnce(Return(0x1234));
        ASSERT_THAT(mRemote->transact(IVSIMService::GET_VALUE, data, &reply, 0),
                    IsStatus(NO_ERROR));
        EXPECT_EQ(4u, reply.dataSize());
        EXPECT_EQ(0u, reply.dataPosition());
        EXPECT_EQ(0x1234, reply.readInt32());
    }
}

TEST_F(RemoteReplyTest, OneWayCallLeavesTheReplyAlone) {
    Parcel data;
    writeToken(data);
    Parcel reply;
    reply.writeInt32(99);
    // The one-way call must still reach the service; its result 1 is what must not show up in the
    // reply.
    EXPECT_CALL(*mService, get_value()).WillOnce(Return(1));
    mRemote->transact(IVSIMService::GET_VALUE, data, &reply, IBinder::FLAG_ONEWAY);
    EXPECT_EQ(4u, reply.dataSize());
    // Nothing rewound this parcel, so its position is still behind the 99 written above.
    reply.setDataPosition(0);
    EXPECT_EQ(99, reply.readInt32());
}

}  // namespace
}  // namespace test
}  // namespace android
