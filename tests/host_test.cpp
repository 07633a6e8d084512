// The host stand-in behaves as the device platform does where the library relies on it.
#include <cutils/properties.h>
#include <limits.h>
#include <unistd.h>

#include <binder/Binder.h>
#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include "VSIMTest.h"

namespace android {
namespace test {
namespace {

// Traces the layout: the string takes bytes 0 to 7, -2 takes 8 to 11, the array length 12 to 15,
// its three bytes and one zero 16 to 19, and the null array 20 to 23.
TEST(HostParcel, WritesAreAlignedAndPaddedWithZeros) {
    Parcel p;
    p.writeCString("abcde");  // 6 bytes, padded to 8
    p.writeInt32(-2);
    // All bits set, so a padding byte that was not cleared to zero would stand out from the data.
    const uint8_t block[3] = {0xff, 0xff, 0xff};
    p.writeByteArray(3, block);
    // A null array is written as length -1 with no data after it, which gives the last four 0xff
    // bytes.
    p.writeByteArray(0, nullptr);
    const std::vector<uint8_t> expected = {'a',  'b',  'c',  'd',  'e',  0,    0,    0,
                                           0xfe, 0xff, 0xff, 0xff, 3,    0,    0,    0,
                                           0xff, 0xff, 0xff, 0,    0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(expected, contentOf(p));
    EXPECT_EQ(expected.size(), p.dataSize());
    // The length has to be refused before the block is touched, since the block holds three bytes.
    EXPECT_EQ(BAD_VALUE, p.writeByteArray(size_t(INT32_MAX) + 1, block));
}

TEST(HostParcel, FailedReadsStayWhereTheyAre) {
    // Bytes 0 to 3 are a padded "hi", 4 to 7 are letters without a NUL, and two bytes are left
    // over, too few for an int32.
    const uint8_t raw[] = {'h', 'i', 0, 0, 'n', 'o', 'n', 'u', 1, 2};
    Parcel p;
    p.setData(raw, sizeof(raw));
    EXPECT_STREQ("hi", p.readCString());
    EXPECT_EQ(4u, p.dataPosition());
    EXPECT_EQ(nullptr, p.readCString());  // no NUL before the end
    EXPECT_EQ(4u, p.dataPosition());
    EXPECT_EQ(nullptr, p.readInplace(8));  // 6 remain
    EXPECT_EQ(nullptr, p.readInplace(size_t(INT32_MAX) + 1));
    // Rounding SIZE_MAX up to a multiple of four wraps to 0, so the length must be checked before
    // it is padded, or this would pass as an empty read.
    EXPECT_EQ(nullptr, p.readInplace(SIZE_MAX));
    EXPECT_EQ(4u, p.dataPosition());
    EXPECT_NE(nullptr, p.readInplace(4));
    int32_t v = 7;
    EXPECT_EQ(NOT_ENOUGH_DATA, p.readInt32(&v));  // 2 remain
    // A failed read through a pointer leaves the caller's variable as it was, while the form that
    // returns the value gives 0.
    EXPECT_EQ(7, v);
    EXPECT_EQ(0, p.readInt32());
    EXPECT_EQ(8u, p.dataPosition());
    EXPECT_EQ(2u, p.dataAvail());
    // Two bytes remain, yet the request fails because it is the padded length, 4, that has to fit.
    EXPECT_EQ(nullptr, p.readInplace(2));  // padded to 4
    p.setDataPosition(100);
    // Position 100 lies beyond the 10 bytes set above, so a plain subtraction of unsigned sizes
    // would wrap to a huge count instead of 0.
    EXPECT_EQ(0u, p.dataAvail());
    EXPECT_EQ(nullptr, p.readCString());
    EXPECT_EQ(nullptr, p.readInplace(0));
}

TEST(HostParcel, UnpaddedLastStringKeepsTheParcelWhole) {
    // A received parcel whose last string ends without padding: reading it moves the position
    // past the padding, and dataSize() with it, as on the device; the parcel still holds every
    // byte it then claims, the padding as zeros.
    const uint8_t raw[] = {1, 0, 0, 0, 'h', 'i', 0};
    // The int32 takes 4 bytes and "hi" with its NUL takes 3, so the data ends at 7 and the padded
    // read ends at 8.
    Parcel p;
    p.setData(raw, sizeof(raw));
    EXPECT_EQ(1, p.readInt32());
    EXPECT_STREQ("hi", p.readCString());
    EXPECT_EQ(8u, p.dataSize());
    EXPECT_EQ(8u, p.dataPosition());
    EXPECT_EQ(0u, p.dataAvail());
    EXPECT_EQ(nullptr, p.readCString());
    Parcel copy;
    // This copies 8 bytes out of a parcel that was given 7, so the eighth has to exist in its
    // buffer and be zero.
    EXPECT_EQ(NO_ERROR, copy.setData(p.data(), p.dataSize()));
    std::vector<uint8_t> padded(raw, raw + sizeof(raw));
    padded.push_back(0);
    EXPECT_EQ(padded, contentOf(copy));
}

TEST(HostParcel, InterfaceTokenIsPolicyThenDescriptor) {
    Parcel p;
    p.writeInterfaceToken(String16("ab"));
    // Policy word 4, length word 4, then two units and a terminator make 6 bytes, padded to 8: 16
    // in all.
    ASSERT_EQ(16u, p.dataSize());
    p.setDataPosition(4);
    EXPECT_EQ(2, p.readInt32());
    p.setDataPosition(0);
    EXPECT_TRUE(p.enforceInterface(String16("ab")));
    EXPECT_EQ(16u, p.dataPosition());
    // The candidates are a prefix, an extension, the empty string and a change of case, so neither
    // a partial nor a case-blind comparison would pass. The position is rewound for each because
    // the check consumes the token.
    for (const char* other : {"a", "abc", "", "AB"}) {
        p.setDataPosition(0);
        EXPECT_FALSE(p.enforceInterface(String16(other))) << other;
    }
}

TEST(HostParcel, String16RejectsBadLengths) {
    for (int32_t len : {-1, -2, INT_MIN, INT_MAX, 1000}) {
        Parcel p;
        p.writeInt32(len);
        p.writeInt32(0x00410041);
        p.setDataPosition(0);
        // Starts at a value no case yields, which proves that a failed read sets the length to 0
        // itself.
        size_t outLen = 99;
        EXPECT_EQ(nullptr, p.readString16Inplace(&outLen)) << len;
        EXPECT_EQ(0u, outLen);
    }
    // As on the device, the unit where the terminator belongs is not checked.
    Parcel unterminated;
    // One unit and its terminator need 4 bytes, exactly what follows the length word, so the read
    // succeeds.
    unterminated.writeInt32(1);
    unterminated.writeInt32(0x00410041);  // 'A' 'A': no terminator where one belongs
    unterminated.setDataPosition(0);
    size_t outLen;
    EXPECT_NE(nullptr, unterminated.readString16Inplace(&outLen));
    EXPECT_EQ(1u, outLen);
}

TEST(HostParcel, String16IsReadAtAnOddPositionToo) {
    // As on the device there is no alignment check: the units come back misaligned, and are
    // only ever copied out with memcpy().
    const uint8_t raw[] = {0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0};
    Parcel p;
    p.setData(raw, sizeof(raw));
    p.setDataPosition(1);
    size_t outLen = 99;
    const char16_t* const units = p.readString16Inplace(&outLen);
    ASSERT_NE(nullptr, units);
    EXPECT_EQ(1u, outLen);
    EXPECT_EQ(0, memcmp(units, u"a", sizeof(char16_t)));
    EXPECT_EQ(9u, p.dataPosition());
    p.setDataPosition(1);
    EXPECT_TRUE(p.readString16() == String16("a"));
    EXPECT_EQ(9u, p.dataPosition());
}

// Counts the calls that reach onTransact() and keeps the first int32 of the last one. Code 1 is
// answered here; other codes go on to BBinder, which supplies the descriptor reply and the
// unknown-code result.
class PlainBinder : public BBinder {
public:
    int calls = 0;
    const String16& getInterfaceDescriptor() const override {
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
        return BBinder::onTransact(code, data, reply, flags);
    }

public:
    int32_t mFirstInt = 0;
};

TEST(HostBinder, TransactRewindsAndAnswersPingItself) {
    sp<PlainBinder> b = new PlainBinder;
    Parcel data, reply;
    data.writeInt32(41);
    // Writing 41 left the position at 4, so without a rewind in transact() the service would read
    // 0 and answer 1.
    EXPECT_EQ(NO_ERROR, b->transact(1, data, &reply));  // data read from its start
    EXPECT_EQ(41, b->mFirstInt);
    EXPECT_EQ(0u, reply.dataPosition());
    EXPECT_EQ(42, reply.readInt32());

    Parcel ping, pong;
    EXPECT_EQ(NO_ERROR, b->transact(IBinder::PING_TRANSACTION, ping, &pong));
    // Still 1 from the first call: the ping was answered before onTransact() was reached.
    EXPECT_EQ(1, b->calls);
    EXPECT_EQ(0, pong.readInt32());

    Parcel q, a;
    EXPECT_EQ(NO_ERROR, b->transact(IBinder::INTERFACE_TRANSACTION, q, &a));
    EXPECT_TRUE(a.readString16() == String16("plain"));
    Parcel u, ua;
    EXPECT_EQ(UNKNOWN_TRANSACTION, b->transact(99, u, &ua));
}

TEST(HostBinder, RemoteReferenceCopiesBothWaysAndCarriesTheSender) {
    struct Echo : public BBinder {
        const void* seenData = nullptr;
        pid_t pid = 0;
        uid_t uid = 0;
        status_t onTransact(uint32_t, const Parcel& data, Parcel* reply, uint32_t) override {
            seenData = data.data();
            pid = IPCThreadState::self()->getCallingPid();
            uid = IPCThreadState::self()->getCallingUid();
            reply->writeInt32(data.readInt32());
            // An unusual status, so the test can tell that the service's own result comes back
            // through the remote reference unchanged.
            return 123;
        }
    };
    sp<Echo> service = new Echo;
    sp<IBinder> remote = host::remoteBinderFor(service);
    // A null local binder is what makes asInterface() build a proxy instead of using the object
    // directly.
    EXPECT_EQ(nullptr, remote->localBinder());
    EXPECT_TRUE(remote->queryLocalInterface(String16("plain")) == NULL);

    Parcel data, reply;
    data.writeInt32(5);
    {
        host::CallingIdentity outer(1001, 2002);
        // Identities nest and the innermost one counts. The first argument is the uid and the
        // second the pid, as the checks below show.
        host::CallingIdentity inner(3003, 4004);
        EXPECT_EQ(123, remote->transact(1, data, &reply, 0));
        EXPECT_EQ(3003u, service->uid);
        EXPECT_EQ(4004, service->pid);
    }
    EXPECT_NE(data.data(), service->seenData);  // the service never reads the caller's memory
    EXPECT_EQ(5, reply.readInt32());

    Parcel again, reply2;
    again.writeInt32(6);
    // Both identity scopes have ended, so the service must see the real uid and pid of this
    // process again.
    remote->transact(1, again, &reply2, 0);
    EXPECT_EQ(getuid(), service->uid);
    EXPECT_EQ(getpid(), service->pid);
    // Outside a transaction the thread sees its own process.
    EXPECT_EQ(getuid(), IPCThreadState::self()->getCallingUid());
    EXPECT_EQ(getpid(), IPCThreadState::self()->getCallingPid());
}

TEST(HostPermissions, NothingIsGrantedByDefault) {
    const String16 perm("com.example.permission.TEST");
    EXPECT_FALSE(checkPermission(perm, getpid(), getuid()));
    host::grantPermission(perm, 77);
    // The grant is tied to the uid; pid 1 was not mentioned when granting and makes no difference.
    EXPECT_TRUE(checkPermission(perm, 1, 77));
    EXPECT_FALSE(checkPermission(String16("com.example.permission.TES"), 1, 77));
    EXPECT_FALSE(checkPermission(perm, 1, 78));
    host::revokePermission(perm, 77);
    EXPECT_FALSE(checkPermission(perm, 1, 77));
}

TEST(HostProperties, StoreReadsBackAndBoundsItsValues) {
    char value[PROPERTY_VALUE_MAX];
    // The result is the length of the value copied out, here that of the default, since the key is
    // unset.
    EXPECT_EQ(3, property_get("test.unset.key", value, "def"));
    EXPECT_STREQ("def", value);
    EXPECT_EQ(0, property_set("test.key", "MMB29M"));
    EXPECT_EQ(6, property_get("test.key", value, ""));
    EXPECT_STREQ("MMB29M", value);

    // Both limits count the terminating NUL, so a string of exactly that many characters is one
    // too long, and one character less is accepted.
    EXPECT_EQ(-1, property_set(std::string(PROPERTY_KEY_MAX, 'k').c_str(), "v"));
    EXPECT_EQ(-1, property_set("test.key", std::string(PROPERTY_VALUE_MAX, 'v').c_str()));
    EXPECT_EQ(0, property_set("test.key", std::string(PROPERTY_VALUE_MAX - 1, 'v').c_str()));
    EXPECT_EQ(PROPERTY_VALUE_MAX - 1, property_get("test.key", value, ""));
}

}  // namespace
}  // namespace test
}  // namespace android
