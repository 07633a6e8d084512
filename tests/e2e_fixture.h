// The fixture of the end-to-end tests: a private binder directory for each test, and a service
// process started in it (vsim-service, or a probe in this binary), called from the test process
// and its children. On the kernel's binder driver the services publish with vsim-servicemanager
// instead, which e2e_main.cpp starts for the run when none answers.
#ifndef VSIM_E2E_FIXTURE_H
#define VSIM_E2E_FIXTURE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <gtest/gtest.h>
#include <vsim/IVSIMService.h>

#include "support/BinderDir.h"
#include "support/ChildProcess.h"
#include "support/Deadline.h"
#include "support/IsStatus.h"
#include "support/ServiceProcess.h"
#include "support/UnixSocket.h"

namespace android {
namespace e2e {

using test::IsStatus;
using test::nobodyUid;
using test::runInChild;
using test::startChild;
using test::waitChild;

// Generous bounds, only so that a broken transport fails instead of hanging.
const int kBoundMs = 20000;

// Whether the tests run over the kernel's binder driver (VSIM_BINDER_DEVICE names its device)
// instead of the sockets. The same tests run on both; what only one transport has is skipped on
// the other, saying why.
bool onDriver();
// Whether a process running as |uid| can open the binder device (true on the sockets): the
// device node may be root's alone.
bool deviceOpensAs(uid_t uid);
#define SKIP_ON_DRIVER(why) \
    if (::android::e2e::onDriver()) GTEST_SKIP() << "sockets only: " << (why)
#define SKIP_ON_SOCKETS(why) \
    if (!::android::e2e::onDriver()) GTEST_SKIP() << "driver only: " << (why)

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    // The service goes first, then its directory.
    void TearDown() override;

    // Starts |argv| as the service published as |name|, with |env| added to its environment, and
    // waits until it answers.
    void startService(const std::vector<std::string>& argv, const std::string& name,
                      const std::vector<std::string>& env = {});
    // vsim-service with |options|, published as "vsim".
    void startExample(const std::vector<std::string>& options,
                      const std::vector<std::string>& env = {});
    // vsim-service, granting the permission to this process's uid.
    void startGranted(const std::vector<std::string>& env = {});

    test::BinderDir mDir{"vsim-e2e"};
    std::unique_ptr<test::ServiceProcess> mService;
};

// The binder published as |name|, from this process.
sp<IBinder> serviceBinder(const char* name);
// Whether the service published as |name| answers now. On the driver the service manager may
// still hold the name of one that died a moment ago (another test's, say).
bool serviceAnswers(const char* name);

// Polls |done| until it holds or kBoundMs pass.
bool eventually(const std::function<bool()>& done);

// Keeps what the peer sends on |fd| until it closes; false when it stays open for kBoundMs.
bool readUntilClosed(int fd, std::vector<uint8_t>* received);

// The programs under test, and a SimInfo of the example service's layout.
std::string vsimServicePath();
std::string vsimCliPath();
std::vector<unsigned char> exampleInfo(uint32_t version, const char* imsi, const char* apn = "");

}  // namespace e2e
}  // namespace android

#endif  // VSIM_E2E_FIXTURE_H
