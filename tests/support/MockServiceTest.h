// The fixture of the library's unit tests: a mock implementation, a remote reference to it
// through the in-process transport, and a proxy on that reference, with this process's uid
// granted the permission and every log line captured. Each area's suite derives from it.
#ifndef VSIM_TESTING_MOCK_SERVICE_TEST_H
#define VSIM_TESTING_MOCK_SERVICE_TEST_H

#include <binder/HostBinder.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vsim/IVSIMService.h>

#include "IsStatus.h"
#include "LogCapture.h"
#include "MockVSIMService.h"
#include "ParcelBytes.h"
#include "ScriptedBinder.h"
#include "SimData.h"

namespace android {
namespace test {

class MockServiceTest : public ::testing::Test {
protected:
    MockServiceTest();
    ~MockServiceTest() override;

    // Runs |code| with |data| straight through the service's binder, as a Binder thread would.
    status_t transactLocal(uint32_t code, const Parcel& data, Parcel* reply);

    // Puts a ScriptedBinder that passes calls on to the service between the proxy and the service.
    sp<ScriptedBinder> recordRequests();

    // The process's own uid loses the permission, until the fixture ends.
    void revokePermission();

    sp<::testing::StrictMock<MockVSIMService>> mService;
    sp<IBinder> mRemote;
    sp<IVSIMService> mProxy;
    LogCapture mLog;
};

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_MOCK_SERVICE_TEST_H
