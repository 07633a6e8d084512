/*
 * Joins a strict mock, a remote binder and a proxy, and holds the permission for this uid while
 * the fixture lives. Requests are recorded only through the proxy that recordRequests() installs;
 * transactLocal() goes round it.
 */
#include "MockServiceTest.h"

#include <unistd.h>

namespace android {
namespace test {

// Each initializer uses the member before it, so their declaration order in the class matters.
MockServiceTest::MockServiceTest()
    : mService(new ::testing::StrictMock<MockVSIMService>),
      mRemote(host::remoteBinderFor(mService)),
      mProxy(IVSIMService::asInterface(mRemote)) {
    host::grantPermission(String16(VSIM_PERMISSION), getuid());
}

MockServiceTest::~MockServiceTest() {
    host::revokePermission(String16(VSIM_PERMISSION), getuid());
}

status_t MockServiceTest::transactLocal(uint32_t code, const Parcel& data, Parcel* reply) {
    return sp<IBinder>(mService)->transact(code, data, reply, 0);
}

sp<ScriptedBinder> MockServiceTest::recordRequests() {
    // Wraps mRemote itself, so a second call replaces the earlier recorder instead of stacking on
    // it.
    sp<ScriptedBinder> recorder = new ScriptedBinder(mRemote);
    mProxy = IVSIMService::asInterface(recorder);
    return recorder;
}

void MockServiceTest::revokePermission() {
    host::revokePermission(String16(VSIM_PERMISSION), getuid());
}

}  // namespace test
}  // namespace android
