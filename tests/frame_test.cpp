// What every transaction shares: the permission gate, the interface check, the process-wide lock,
// the hand-over of other codes to the platform, the sized string, and the value query.
#include <limits.h>

#include <chrono>
#include <future>
#include <thread>

#include <binder/IServiceManager.h>

#include "VSIMTest.h"
#include "Wire.h"

namespace android {
namespace test {
namespace {

using ::testing::Return;

// Parks the implementation inside a call until released, so that a test can tell what the
// process-wide lock lets through meanwhile.
struct Gate {
    // Set once the implementation has been entered. A promise can be set a single time, so a Gate
    // serves one parked call; a second would throw.
    std::promise<void> entered;
    std::promise<void> release;
    // Built from the promise above, so it must stay declared after it: members are initialised in
    // the order of their declaration.
    std::shared_future<void> released{release.get_future().share()};

    // Runs on the thread of the transaction, inside the implementation. It signals before it
    // blocks, so whoever waits on entered knows that the call is in progress, and it returns the
    // value so that the test can recognise this call's result.
    int park(int value) {
        entered.set_value();
        released.wait();
        return value;
    }
};

// Long enough for a call that the lock does not hold back to get through; a call that the lock
// does hold back never finishes within it, so the check cannot fail spuriously.
const auto kSettle = std::chrono::milliseconds(200);
// Only a bound against hanging forever.
const auto kNoHang = std::chrono::seconds(30);

TEST_F(VSIMTest, CallerWithoutPermissionIsRefusedAndLoggedWithUidThenPid) {
    // The two numbers differ so that a log line with uid and pid swapped would not match.
    host::CallingIdentity stranger(4321, 987);
    // The list mixes the service's own codes with codes it leaves to the platform, because the
    // permission check comes before any choice by code.
    const uint32_t codes[] = {0,
                              IVSIMService::AUTH,
                              IVSIMService::GET_VALUE,
                              IVSIMService::ENROLL,
                              IVSIMService::SIM_ADD,
                              IVSIMService::SIM_OP,
                              IVSIMService::SIM_GET,
                              IVSIMService::GET_TEXT,
                              8,
                              IBinder::INTERFACE_TRANSACTION};
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        // Cleared for each code, so that the match below demands exactly one line per refusal.
        mLog.clear();
        Parcel data, reply;
        // The token is valid, which leaves the missing permission as the reason for the refusal.
        writeToken(data);
        data.writeInt32(0);
        EXPECT_EQ(PERMISSION_DENIED, mRemote->transact(code, data, &reply, 0));
        EXPECT_EQ(0u, reply.dataSize());
        EXPECT_THAT(mLog.vsimLines(),
                    ::testing::ElementsAre(LogLine{
                            ANDROID_LOG_ERROR, "IVSIMService",
                            "Permission Denial: can't use the VSIM Service uid=4321 pid=987"}));
    }
    // StrictMock: any call of the implementation would have failed the test.
}

TEST_F(VSIMTest, PermissionIsCheckedForTheSenderOfEachTransaction) {
    host::grantPermission(String16(VSIM_PERMISSION), 5000);
    // Of the three queries below, one may reach the implementation. The refused ones return 0, not
    // 11.
    EXPECT_CALL(*mService, get_value()).WillOnce(Return(11));
    {
        host::CallingIdentity granted(5000, 1);
        EXPECT_EQ(11, mProxy->get_value());
        // Takes over from the identity above while that one is still in scope. The pid is 1 in
        // both, so the uid alone makes the difference.
        host::CallingIdentity refused(5001, 1);
        EXPECT_EQ(0, mProxy->get_value());
        host::revokePermission(String16(VSIM_PERMISSION), 5000);
    }
    // The uid that was served a moment ago is now refused, so an earlier grant must not be
    // remembered for later transactions.
    host::CallingIdentity revoked(5000, 1);
    EXPECT_EQ(0, mProxy->get_value());
    // One line for uid 5001 and one for the revoked 5000; the served query logs nothing.
    EXPECT_EQ(2u, mLog.vsimLines().size());
}

TEST_F(VSIMTest, RequestWithoutThisInterfaceTokenIsRefusedSilently) {
    struct Case {
        const char* name;
        void (*build)(Parcel&);
    };
    const Case cases[] = {
            {"empty request", [](Parcel&) {}},
            {"policy word only", [](Parcel& p) { p.writeInt32(0); }},
            {"shorter descriptor", [](Parcel& p) { writeToken(p, "quilvo.IVSIMServic"); }},
            {"longer descriptor", [](Parcel& p) { writeToken(p, "quilvo.IVSIMService2"); }},
            {"other interface", [](Parcel& p) { writeToken(p, "android.os.IServiceManager"); }},
            {"empty descriptor", [](Parcel& p) { writeToken(p, ""); }},
            {"descriptor length past the end",
             [](Parcel& p) {
                 // The first word is the policy word that precedes the descriptor. The length
                 // after it announces 1000 characters with nothing behind.
                 p.writeInt32(0);
                 p.writeInt32(1000);
             }},
            {"descriptor length -1",
             [](Parcel& p) {
                 p.writeInt32(0);
                 // In Parcel's format a length of -1 marks a null String16, so this request has a
                 // descriptor field but no descriptor.
                 p.writeInt32(-1);
             }},
            {"value request as a C string",
             [](Parcel& p) { p.writeCString("quilvo.IVSIMService"); }},
    };
    for (const Case& c : cases) {
        // Code 8 is not one of the service's own, yet it gets PERMISSION_DENIED rather than
        // UNKNOWN_TRANSACTION: the token is checked before a code is handed to the platform.
        for (uint32_t code :
             {uint32_t(IVSIMService::GET_VALUE), uint32_t(IVSIMService::AUTH), 8u}) {
            SCOPED_TRACE(std::string(c.name) + ", code " + std::to_string(code));
            Parcel data, reply;
            c.build(data);
            EXPECT_EQ(PERMISSION_DENIED, mRemote->transact(code, data, &reply, 0));
            EXPECT_EQ(0u, reply.dataSize());
        }
    }
    // Unlike a missing permission, a wrong token leaves no line in the log.
    EXPECT_TRUE(mLog.vsimLines().empty());
}

TEST_F(VSIMTest, OtherCodesGoToThePlatform) {
    struct Case {
        uint32_t code;
        status_t status;
    };
    const Case cases[] = {
            {0, UNKNOWN_TRANSACTION},
            {8, UNKNOWN_TRANSACTION},
            {9, UNKNOWN_TRANSACTION},
            {IBinder::LAST_CALL_TRANSACTION, UNKNOWN_TRANSACTION},
            {0xffffffffu, UNKNOWN_TRANSACTION},
            {IBinder::SYSPROPS_TRANSACTION, NO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Parcel data, reply;
        // Without a valid token these codes would end in PERMISSION_DENIED and never reach the
        // platform.
        writeToken(data);
        EXPECT_EQ(c.status, mRemote->transact(c.code, data, &reply, 0));
        EXPECT_EQ(0u, reply.dataSize());
    }

    // The platform's own answer to INTERFACE_TRANSACTION, once the request has passed the gate.
    Parcel data, reply;
    writeToken(data);
    EXPECT_EQ(NO_ERROR, mRemote->transact(IBinder::INTERFACE_TRANSACTION, data, &reply, 0));
    EXPECT_TRUE(reply.readString16() == String16("quilvo.IVSIMService"));
    EXPECT_TRUE(mLog.vsimLines().empty());
}

TEST_F(VSIMTest, OtherCodesRunUnderTheTransactionLock) {
    Gate gate;
    EXPECT_CALL(*mService, get_value()).WillOnce([&] { return gate.park(1); });
    // The explicit async policy gives the call its own thread; a deferred task would not start
    // until get(), and the wait below would never end.
    auto holder = std::async(std::launch::async, [&] { return mProxy->get_value(); });
    // From here on the first call is known to hold the lock. Without this wait the second call
    // could run first and finish, and the check would fail.
    gate.entered.get_future().wait();

    auto other = std::async(std::launch::async, [&] {
        Parcel data, reply;
        writeToken(data);
        return mRemote->transact(8, data, &reply, 0);
    });
    // A timeout is the expected outcome: code 8 does no work in the service, so only the lock can
    // keep it waiting.
    EXPECT_EQ(std::future_status::timeout, other.wait_for(kSettle));

    gate.release.set_value();
    // Checked before get(), which has no time limit of its own.
    ASSERT_EQ(std::future_status::ready, other.wait_for(kNoHang));
    EXPECT_EQ(UNKNOWN_TRANSACTION, other.get());
    EXPECT_EQ(1, holder.get());
}

TEST_F(VSIMTest, RefusalIsNotHeldUpByATransactionInProgress) {
    Gate gate;
    EXPECT_CALL(*mService, get_value()).WillOnce([&] { return gate.park(5); });
    auto holder = std::async(std::launch::async, [&] { return mProxy->get_value(); });
    gate.entered.get_future().wait();

    auto refused = std::async(std::launch::async, [&] {
        // Set inside the task, around this one call. The parked call has already passed its
        // permission check and is not affected.
        host::CallingIdentity stranger(4242, 42);
        return mProxy->get_value();
    });
    auto wrongToken = std::async(std::launch::async, [&] {
        Parcel data, reply;
        writeToken(data, "other.IFace");
        return mRemote->transact(IVSIMService::GET_VALUE, data, &reply, 0);
    });
    // Both must finish while the lock is still held.
    ASSERT_EQ(std::future_status::ready, refused.wait_for(kNoHang));
    ASSERT_EQ(std::future_status::ready, wrongToken.wait_for(kNoHang));
    // 0 is what a refused query reads as; 5 would mean that it had reached the implementation.
    EXPECT_EQ(0, refused.get());
    EXPECT_EQ(PERMISSION_DENIED, wrongToken.get());

    // Released only after both results are in, which is what shows that neither refusal needed the
    // lock.
    gate.release.set_value();
    EXPECT_EQ(5, holder.get());
}

TEST_F(VSIMTest, DispatchedTransactionsRunOneAtATime) {
    // A second service object of the same process shares the lock.
    sp<::testing::StrictMock<MockVSIMService>> second = new ::testing::StrictMock<MockVSIMService>;
    // The second service gets a remote binder and a proxy of its own, so the lock is the thing the
    // two calls have in common.
    sp<IVSIMService> secondProxy = IVSIMService::asInterface(host::remoteBinderFor(second));

    Gate gate;
    // Atomic because the transaction's thread writes it while the test's thread reads it.
    std::atomic<bool> secondEntered{false};
    EXPECT_CALL(*mService, get_value()).WillOnce([&] { return gate.park(1); });
    EXPECT_CALL(*second, get_value()).WillOnce([&] {
        secondEntered = true;
        return 2;
    });

    auto first = std::async(std::launch::async, [&] { return mProxy->get_value(); });
    gate.entered.get_future().wait();
    auto later = std::async(std::launch::async, [&] { return secondProxy->get_value(); });
    EXPECT_EQ(std::future_status::timeout, later.wait_for(kSettle));
    // The timeout alone would also fit a call that had entered the implementation and got stuck
    // there; the flag rules that out.
    EXPECT_FALSE(secondEntered);

    gate.release.set_value();
    EXPECT_EQ(1, first.get());
    ASSERT_EQ(std::future_status::ready, later.wait_for(kNoHang));
    EXPECT_EQ(2, later.get());
}

TEST_F(VSIMTest, ValueReachesTheClientUnchanged) {
    for (int value : {0, 1, -1, 42, -65530, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(value);
        EXPECT_CALL(*mService, get_value()).WillOnce(Return(value));
        EXPECT_EQ(value, mProxy->get_value());
    }
    // A refused query also reads as 0 but logs a line, so the empty log shows that the 0 in the
    // list was really delivered.
    EXPECT_TRUE(mLog.vsimLines().empty());
}

TEST_F(VSIMTest, ValueRequestIsTheTokenAloneAndItsReplyOneInt) {
    sp<ScriptedBinder> recorder = recordRequests();
    EXPECT_CALL(*mService, get_value()).WillOnce(Return(-65530));
    EXPECT_EQ(-65530, mProxy->get_value());
    EXPECT_EQ(static_cast<uint32_t>(IVSIMService::GET_VALUE), recorder->lastCode());
    // The expected request is the token and nothing more, so an extra field sent by the proxy
    // would show up here.
    EXPECT_EQ(bytesOf([](Parcel& p) { writeToken(p); }), recorder->lastRequest());

    // Bytes behind the token are ignored.
    Parcel data, reply;
    writeToken(data);
    data.writeInt32(77);
    data.writeCString("trailing");
    EXPECT_CALL(*mService, get_value()).WillOnce(Return(INT_MIN));
    EXPECT_EQ(NO_ERROR, mRemote->transact(IVSIMService::GET_VALUE, data, &reply, 0));
    // Compared as whole contents: four bytes holding INT_MIN, with nothing derived from the
    // trailing fields.
    EXPECT_EQ(bytesOf([](Parcel& p) { p.writeInt32(INT_MIN); }), contentOf(reply));
}

TEST_F(VSIMTest, RefusedValueQueryReadsAsZero) {
    // The fixture's calls run under this process's own uid. Once it loses the permission the proxy
    // gets an error, which get_value() can report only as 0.
    host::revokePermission(String16(VSIM_PERMISSION), getuid());
    EXPECT_EQ(0, mProxy->get_value());
}

// ---------------------------------------------------------------------------
// The sized string

TEST(SizedString, WireFormIsLengthThenTheCStringPadded) {
    for (size_t len = 0; len <= 16; ++len) {
        SCOPED_TRACE(len);
        const std::string s(len, 'x');
        Parcel p;
        write_sized_string(p, s.c_str());
        // The size is 4 for the length plus the string and its terminator rounded up to four:
        // length 3 gives 4 + 4 = 8, length 4 gives 4 + 8 = 12. The zero fill already supplies the
        // terminator and the padding.
        std::vector<uint8_t> expected(4 + ((len + 1 + 3) & ~size_t(3)), 0);
        const int32_t n = static_cast<int32_t>(len);
        memcpy(expected.data(), &n, 4);
        memcpy(expected.data() + 4, s.data(), len);
        EXPECT_EQ(expected, contentOf(p));
    }
}

TEST(SizedString, ReadsBackWithTheNextFieldIntact) {
    for (size_t len = 0; len <= 16; ++len) {
        SCOPED_TRACE(len);
        // The letter changes with the length, from 'b' at 1 to 'q' at 16, so bytes left over from
        // an earlier round could not pass for the right ones.
        const std::string s(len, static_cast<char>('a' + len));
        Parcel p;
        write_sized_string(p, s.c_str());
        // A marker behind the string. It reads back correctly only if the reader also skips the
        // padding: at length 4 it sits at offset 12, not at 9 where the terminator ends.
        p.writeInt32(0x5a5a1234);
        p.setDataPosition(0);

        char* got = read_sized_string(p);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(s, got);
        EXPECT_EQ(0x5a5a1234, p.readInt32());
        free(got);
    }
}

TEST(SizedString, StopsAtTheLengthWhateverTheBytesHold) {
    // A length shorter than the string, and a string with a NUL inside: the buffer holds exactly
    // the announced bytes and is always terminated.
    Parcel p;
    p.writeInt32(3);
    p.writeCString("abc");
    p.writeInt32(5);
    // The third byte is a NUL inside the string. The 5 announced bytes and the terminator make 6,
    // and the two further zeros are the padding to 8.
    p.write("ab\0cd\0\0\0", 8);
    p.setDataPosition(0);
    char* first = read_sized_string(p);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("abc", first);
    char* second = read_sized_string(p);
    ASSERT_NE(nullptr, second);
    // Compared with memcmp over 6 bytes, since a string comparison would stop at the inner NUL and
    // miss "cd" and the final terminator.
    EXPECT_EQ(0, memcmp("ab\0cd\0", second, 6));
    free(first);
    free(second);
}

TEST(SizedString, HostileLengthsYieldNoBuffer) {
    struct Case {
        const char* name;
        int32_t length;
        // How many bytes really follow the length field, whatever it announces. A length n needs n
        // + 1 of them, so 16 announced with 16 behind is one short.
        size_t bytesBehind;
    };
    const Case cases[] = {
            {"-1 (a zero-byte buffer)", -1, 16},
            {"-2", -2, 16},
            {"most negative", INT_MIN, 16},
            {"largest (size wraps)", INT_MAX, 16},
            {"2 GiB less a byte beyond", INT_MAX - 1, 16},
            {"far past what remains", 64, 16},
            {"no room for the terminator", 16, 16},
            {"nothing behind", 1, 0},
            {"empty string without terminator", 0, 0},
            {"a mebibyte announced", 1 << 20, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        p.writeInt32(c.length);
        // Filled with 'z' so that the tail holds no NUL that could pass for a terminator.
        std::vector<uint8_t> tail(c.bytesBehind, 'z');
        p.write(tail.data(), tail.size());
        p.setDataPosition(0);
        EXPECT_EQ(nullptr, read_sized_string(p));
    }

    // A request that ends before the length field.
    Parcel empty;
    // Reading past the end gives a length of 0, and this then fails like the empty string above:
    // the byte for the terminator is missing.
    EXPECT_EQ(nullptr, read_sized_string(empty));
}

TEST(SizedString, ExactFitIsAccepted) {
    // Length 15 in 16 remaining bytes: the string and its terminator fill them.
    Parcel p;
    p.writeInt32(15);
    // The literal has 15 characters; the sixteenth byte written is its own NUL.
    p.write("fifteen-bytes!!", 16);
    p.setDataPosition(0);
    char* got = read_sized_string(p);
    ASSERT_NE(nullptr, got);
    EXPECT_STREQ("fifteen-bytes!!", got);
    // Nothing remains, so the terminator was consumed together with the string.
    EXPECT_EQ(0u, p.dataAvail());
    free(got);
}

TEST(SizedString, UnpaddedEndIsNotReadPast) {
    // A hand-made request whose last string is not padded to four bytes.
    const uint8_t raw[] = {2, 0, 0, 0, 'h', 'i', 0};
    Parcel p;
    p.setData(raw, sizeof(raw));
    char* got = read_sized_string(p);
    // The outcome is a plain null, not a buffer with part of the string.
    EXPECT_EQ(nullptr, got);
    free(got);
}

}  // namespace
}  // namespace test
}  // namespace android
