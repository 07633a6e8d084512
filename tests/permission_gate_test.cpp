// The gate in front of every transaction: the caller's permission, the interface token, and the
// hand-over of codes that are not this interface's to the platform.
#include "support/MockServiceTest.h"

namespace android {
namespace test {
namespace {

using ::testing::Return;

// The five tests share this fixture and send requests either raw through mRemote, to control the
// exact parcel bytes, or through mProxy, to see what a client gets back. A refusal for a missing
// permission and one for a bad token both return PERMISSION_DENIED, so the lines captured in mLog
// are what tells them apart: the first logs an error, the second logs nothing.
class PermissionGateTest : public MockServiceTest {};

TEST_F(PermissionGateTest, CallerWithoutPermissionIsRefusedAndLoggedWithUidThenPid) {
    host::CallingIdentity stranger(4321, 987);
    // Codes 0, 8 and INTERFACE_TRANSACTION are included because the permission check has to come
    // before any hand-over to the platform, not just before the interface's own calls.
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
        // ElementsAre below demands exactly one line, so lines from the previous code must be
        // gone.
        mLog.clear();
        Parcel data, reply;
        // The token is valid, which leaves the missing permission as the only ground for refusal.
        writeToken(data);
        data.writeInt32(0);
        EXPECT_THAT(mRemote->transact(code, data, &reply, 0), IsStatus(PERMISSION_DENIED));
        EXPECT_EQ(0u, reply.dataSize());
        EXPECT_THAT(mLog.vsimLines(),
                    ::testing::ElementsAre(LogLine{
                            ANDROID_LOG_ERROR, "IVSIMService",
                            "Permission Denial: can't use the VSIM Service uid=4321 pid=987"}));
    }
    // StrictMock: any call of the implementation would have failed the test.
}

TEST_F(PermissionGateTest, PermissionIsCheckedForTheSenderOfEachTransaction) {
    host::grantPermission(String16(VSIM_PERMISSION), 5000);
    // WillOnce admits a single call, so the two refused requests below must not reach the
    // implementation.
    EXPECT_CALL(*mService, get_value()).WillOnce(Return(11));
    {
        host::CallingIdentity granted(5000, 1);
        EXPECT_EQ(11, mProxy->get_value());
        host::CallingIdentity refused(5001, 1);
        // The proxy has no status to return here; a refused transaction shows up as the value 0.
        EXPECT_EQ(0, mProxy->get_value());
        host::revokePermission(String16(VSIM_PERMISSION), 5000);
    }
    // Same uid as the call that succeeded with 11, so a permission result remembered per uid would
    // fail here.
    host::CallingIdentity revoked(5000, 1);
    EXPECT_EQ(0, mProxy->get_value());
    // One line for uid 5001 and one for uid 5000 after the revocation; the granted call logs
    // nothing.
    EXPECT_EQ(2u, mLog.vsimLines().size());
}

TEST_F(PermissionGateTest, RequestWithoutThisInterfaceTokenIsRefusedSilently) {
    struct Case {
        const char* name;
        void (*build)(Parcel&);
    };
    // A well-formed request starts with the policy word, then the descriptor's length in UTF-16
    // units, then the units. The near misses have 18 and 20 units against the expected 19. In the
    // C string case the bytes "quil" are taken as the policy word and "vo.I" as the length, which
    // runs far past the end of the parcel.
    const Case cases[] = {
            {"empty request", [](Parcel&) {}},
            {"policy word only", [](Parcel& p) { p.writeInt32(0); }},
            {"shorter descriptor", [](Parcel& p) { writeToken(p, "quilvo.IVSIMServic"); }},
            {"longer descriptor", [](Parcel& p) { writeToken(p, "quilvo.IVSIMService2"); }},
            {"other interface", [](Parcel& p) { writeToken(p, "android.os.IServiceManager"); }},
            {"empty descriptor", [](Parcel& p) { writeToken(p, ""); }},
            {"descriptor length past the end",
             [](Parcel& p) {
                 p.writeInt32(0);
                 p.writeInt32(1000);
             }},
            {"descriptor length -1",
             [](Parcel& p) {
                 p.writeInt32(0);
                 p.writeInt32(-1);
             }},
            {"value request as a C string",
             [](Parcel& p) { p.writeCString("quilvo.IVSIMService"); }},
    };
    for (const Case& c : cases) {
        // Code 8 shows that the token is also checked for codes the interface does not handle
        // itself.
        for (uint32_t code :
             {uint32_t(IVSIMService::GET_VALUE), uint32_t(IVSIMService::AUTH), 8u}) {
            SCOPED_TRACE(std::string(c.name) + ", code " + std::to_string(code));
            Parcel data, reply;
            c.build(data);
            EXPECT_THAT(mRemote->transact(code, data, &reply, 0), IsStatus(PERMISSION_DENIED));
            EXPECT_EQ(0u, reply.dataSize());
        }
    }
    EXPECT_TRUE(mLog.vsimLines().empty());
}

TEST_F(PermissionGateTest, OtherCodesGoToThePlatform) {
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
        writeToken(data);
        EXPECT_THAT(mRemote->transact(c.code, data, &reply, 0), IsStatus(c.status));
        // SYSPROPS_TRANSACTION succeeds without writing a reply, so this holds for each row;
        // INTERFACE_TRANSACTION does write one and is tested separately below.
        EXPECT_EQ(0u, reply.dataSize());
    }

    // The platform's own answer to INTERFACE_TRANSACTION, once the request has passed the gate.
    Parcel data, reply;
    writeToken(data);
    EXPECT_THAT(mRemote->transact(IBinder::INTERFACE_TRANSACTION, data, &reply, 0),
                IsStatus(NO_ERROR));
    EXPECT_TRUE(reply.readString16() == String16("quilvo.IVSIMService"));
    EXPECT_TRUE(mLog.vsimLines().empty());
}

TEST_F(PermissionGateTest, TokenWithANonZeroTerminatorUnitIsAccepted) {
    // The right 19 units and 'X' where the terminator belongs: the device reads the token with
    // readString16()'s rules, which do not check that unit.
    const char16_t units[] = u"quilvo.IVSIMServiceX";
    Parcel data, reply;
    data.writeInt32(0x400000);  // the policy word: STRICT_MODE_PENALTY_GATHER
    // The length does not count the terminator, though its unit still takes up space: 20 units
    // make 40 bytes, already a multiple of 4, so no padding follows.
    data.writeInt32(19);
    data.write(units, 20 * sizeof(char16_t));
    EXPECT_CALL(*mService, get_value()).WillOnce(Return(0x5150));
    ASSERT_EQ(NO_ERROR, mRemote->transact(IVSIMService::GET_VALUE, data, &reply, 0));
    // The value is the first word of the reply, with no exception code ahead of it.
    EXPECT_EQ(0x5150, reply.readInt32());
}

}  // namespace
}  // namespace test
}  // namespace android
