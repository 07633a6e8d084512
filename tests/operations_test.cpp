// What holds of every operation alike, one row of support/OperationTable.h each: a refused call
// and a call to a dead service return the failure result of their kind, and the local object takes
// every call straight to the implementation, past the gate.
#include <unistd.h>

#include <string>
#include <vector>

#include "support/MockServiceTest.h"
#include "support/OperationTable.h"

namespace android {
namespace test {
namespace {

class OperationTest : public MockServiceTest, public ::testing::WithParamInterface<Operation> {
protected:
    // What the proxy logs after a call whose reply held nothing.
    std::vector<LogLine> emptyReplyLog() const {
        std::vector<LogLine> lines;
        if (GetParam().emptyReplyLog != nullptr) {
            lines.push_back(LogLine{ANDROID_LOG_ERROR, "IVSIMService", GetParam().emptyReplyLog});
        }
        return lines;
    }
};

TEST_P(OperationTest, RefusedCallGivesTheFailureResult) {
    revokePermission();
    GetParam().expectFailed(*mProxy, PERMISSION_DENIED);
    // The service's refusal, then whatever the proxy says about the empty reply.
    std::vector<LogLine> expected = {LogLine{
            ANDROID_LOG_ERROR, "IVSIMService",
            "Permission Denial: can't use the VSIM Service uid=" + std::to_string(getuid()) +
                    " pid=" + std::to_string(getpid())}};
    for (const LogLine& l : emptyReplyLog()) expected.push_back(l);
    EXPECT_THAT(mLog.vsimLines(), ::testing::ElementsAreArray(expected));
    // StrictMock: the implementation was not called.
}

TEST_P(OperationTest, DeadServiceGivesTheFailureResult) {
    sp<ScriptedBinder> peer = new ScriptedBinder;
    peer->answer(DEAD_OBJECT);
    sp<IVSIMService> proxy = IVSIMService::asInterface(peer);
    GetParam().expectFailed(*proxy, DEAD_OBJECT);
    EXPECT_EQ(1, peer->calls());
    EXPECT_THAT(mLog.vsimLines(), ::testing::ElementsAreArray(emptyReplyLog()));
}

TEST_P(OperationTest, LocalObjectTakesTheCallAsItCame) {
    sp<IVSIMService> local = IVSIMService::asInterface(sp<IBinder>(mService));
    ASSERT_TRUE(local == mService.get());
    // No permission, no token, no lock: a plain virtual call.
    revokePermission();
    GetParam().expectPassedOn(*mService, *local);
    EXPECT_TRUE(mLog.vsimLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Every, OperationTest, ::testing::ValuesIn(kOperations), operationName);

}  // namespace
}  // namespace test
}  // namespace android
