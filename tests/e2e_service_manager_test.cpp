// End to end: the service manager over a binder directory: a service listed under its name, a
// client that waits for a service that starts late, a name no service can have, and a name that
// a live service holds; a call timeout bounds the wait.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>

#include "e2e_fixture.h"
#include "support/Clock.h"
#include "support/LogCapture.h"

namespace android {
namespace e2e {
namespace {

class ServiceManagerTest : public ServiceFixture {};

TEST_F(ServiceManagerTest, ListsTheServiceUnderItsName) {
    startGranted();
    Vector<String16> names;
    // On the driver the names are the device's: one of a service that died a moment ago (another
    // test's) goes when the service manager hears of its death.
    EXPECT_TRUE(eventually([&] {
        names = defaultServiceManager()->listServices();
        return names.size() == 1 || !onDriver();
    }));
    ASSERT_EQ(1u, names.size());
    EXPECT_TRUE(names[0] == String16("vsim"));
    EXPECT_TRUE(defaultServiceManager()->checkService(String16("other")) == NULL);
    EXPECT_TRUE(defaultServiceManager()->checkService(String16("../vsim")) == NULL);
}

TEST_F(ServiceManagerTest, GetServiceWaitsForAServiceThatStartsLate) {
    setenv("VSIM_BINDER_WAIT_MS", "20000", 1);
    host::reloadSettings();  // the child below inherits this process's settings
    pid_t waiter = startChild([] {
        sp<IBinder> b = defaultServiceManager()->getService(String16("vsim"));
        return b != NULL && b->pingBinder() == NO_ERROR ? 0 : 1;
    });
    startGranted();
    EXPECT_EQ(0, waitChild(waiter));

    setenv("VSIM_BINDER_WAIT_MS", "100", 1);
    host::reloadSettings();
    EXPECT_TRUE(defaultServiceManager()->getService(String16("absent")) == NULL);
    unsetenv("VSIM_BINDER_WAIT_MS");
    host::reloadSettings();
}

// A call timeout shorter than the wait bounds the wait too: a client that bounds its calls does
// not wait longer than that for the service to appear.
TEST_F(ServiceManagerTest, GetServiceWaitsNoLongerThanTheCallTimeout) {
    SKIP_ON_DRIVER("the call timeout; on the driver getService tries as on a device");
    setenv("VSIM_BINDER_WAIT_MS", "20000", 1);
    host::reloadSettings();
    host::setCallTimeoutMillis(300);
    const long long start = test::monotonicMs();
    EXPECT_TRUE(defaultServiceManager()->getService(String16("absent")) == NULL);
    const long long took = test::monotonicMs() - start;
    printf("[ figures  ] getService with a 300 ms call timeout and a 20 s wait: %lld ms\n", took);
    EXPECT_LT(took, 3 * 300);
    host::setCallTimeoutMillis(-1);
    unsetenv("VSIM_BINDER_WAIT_MS");
    host::reloadSettings();
}

// A name that no service can have is refused at once, with one line, not tried for the whole
// wait (which could never mend it).
TEST_F(ServiceManagerTest, GetServiceRefusesANameNoServiceCanHaveAtOnce) {
    SKIP_ON_DRIVER("the binder directory's names");
    for (const char* name : {"vsim.lock", "a/b", ".."}) {
        test::LogCapture log;
        EXPECT_TRUE(defaultServiceManager()->getService(String16(name)) == NULL) << name;
        EXPECT_EQ(1u, log.linesTagged("HostBinder").size()) << name;
    }
}

TEST_F(ServiceManagerTest, SecondServiceCannotTakeALiveName) {
    SKIP_ON_DRIVER(
            "the binder directory's lock on a name; on the driver the uid that holds a name "
            "replaces it (DriverServiceManagerTest)");
    startGranted();
    const std::string path = vsimServicePath();
    EXPECT_EQ(1, runInChild([&] {
                  execl(path.c_str(), path.c_str(), static_cast<char*>(NULL));
                  return 127;
              }));
    EXPECT_THAT(serviceBinder("vsim")->pingBinder(), IsStatus(NO_ERROR));
}

}  // namespace
}  // namespace e2e
}  // namespace android
