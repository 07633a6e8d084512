// The end-to-end tests, and the probe service they start from this same binary. They run over
// the sockets, or over the kernel's binder driver when VSIM_BINDER_DEVICE names its device: then
// a vsim-servicemanager is started for the run unless one answers already.
#include <string.h>

#include <memory>

#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>
#include <gtest/gtest.h>

#include "support/Deadline.h"
#include "support/ServiceProcess.h"

namespace android {
namespace e2e {
int serveProbe(const char* name);
int serveMortal(const char* name);

namespace {

bool contextManagerAnswers() {
    sp<IBinder> manager = IInterface::asBinder(defaultServiceManager());
    return manager != NULL && manager->pingBinder() == NO_ERROR;
}

class DriverEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string why;
        ASSERT_EQ(NO_ERROR, host::openBinderDevice(&why)) << why;
        if (contextManagerAnswers()) return;
        mManager.reset(new test::ServiceProcess("servicemanager"));
        ASSERT_TRUE(mManager->exec({VSIM_SERVICEMANAGER_PATH}));
        ASSERT_TRUE(test::eventually(contextManagerAnswers, 20000)) << mManager->log();
    }

    void TearDown() override { mManager.reset(); }

private:
    std::unique_ptr<test::ServiceProcess> mManager;
};

}  // namespace
}  // namespace e2e
}  // namespace android

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--serve-probe") == 0) {
        return android::e2e::serveProbe(argv[2]);
    }
    if (argc == 3 && strcmp(argv[1], "--serve-mortal") == 0) {
        return android::e2e::serveMortal(argv[2]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (!android::host::binderDevice().empty()) {
        ::testing::AddGlobalTestEnvironment(new android::e2e::DriverEnvironment);
    }
    return RUN_ALL_TESTS();
}
