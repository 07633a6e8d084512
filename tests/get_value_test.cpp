// Transaction GET_VALUE: the token alone, and one int back.
#include <limits.h>

#include "support/MockServiceTest.h"

namespace android {
namespace test {
namespace {

using ::testing::Return;

// Checks the GET_VALUE transaction from both ends. Calls go through mProxy or as hand-filled
// parcels through mRemote, and an expectation on mService, set before the call, supplies the int
// that must come back.
class GetValueTest : public MockServiceTest {};

TEST_F(GetValueTest, ValueReachesTheClientUnchanged) {
    for (int value : {0, 1, -1, 42, -65530, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(value);
        // The newest expectation is matched first, so one value's used-up WillOnce does not
        // disturb the next.
        EXPECT_CALL(*mService, get_value()).WillOnce(Return(value));
        EXPECT_EQ(value, mProxy->get_value());
    }
    EXPECT_TRUE(mLog.vsimLines().empty());
}

TEST_F(GetValueTest, RequestIsTheTokenAloneAndItsReplyOneInt) {
    sp<ScriptedBinder> recorder = recordRequests();
    EXPECT_CALL(*mService, get_value()).WillOnce(Return(-65530));
    EXPECT_EQ(-65530, mProxy->get_value());
    EXPECT_EQ(static_cast<uint32_t>(IVSIMService::GET_VALUE), recorder->lastCode());
    // Comparing the whole request makes an added argument fail here.
    EXPECT_EQ(bytesOf([](Parcel& p) { writeToken(p); }), recorder->lastRequest());

    // Bytes behind the token are ignored.
    Parcel data, reply;
    writeToken(data);
    data.writeInt32(77);
    data.writeCString("trailing");
    EXPECT_CALL(*mService, get_value()).WillOnce(Return(INT_MIN));
    EXPECT_THAT(mRemote->transact(IVSIMService::GET_VALUE, data, &reply, 0), IsStatus(NO_ERROR));
    // INT_MIN and nothing else: four bytes.
    EXPECT_EQ(bytesOf([](Parcel& p) { p.writeInt32(INT_MIN); }), contentOf(reply));
}

}  // namespace
}  // namespace test
}  // namespace android
