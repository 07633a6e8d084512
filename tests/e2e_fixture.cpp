/*
 * Starts a service process for each test in that test's own directory, and gives tests short ways
 * to reach it, wait on it and build its data. Control runs from startGranted through startExample
 * to startService, which leaves the process in mService until TearDown ends it. The polling and
 * reading helpers share one time bound.
 */
#include "e2e_fixture.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>

#include "SimLayout.h"

namespace android {
namespace e2e {

// A fatal failure here skips the test body, but TearDown still runs.
void ServiceFixture::SetUp() {
    ASSERT_TRUE(mDir.ok());
}

void ServiceFixture::TearDown() {
    mService.reset();
    EXPECT_TRUE(mDir.remove()) << "could not remove " << mDir.path();
}

void ServiceFixture::startService(const std::vector<std::string>& argv, const std::string& name,
                                  const std::vector<std::string>& env) {
    // Stored before exec, so that TearDown still disposes of it when a step below fails.
    mService.reset(new test::ServiceProcess(name));
    ASSERT_TRUE(mService->exec(argv, env));
    ASSERT_TRUE(mService->waitReady(kBoundMs)) << mService->log();
}

void ServiceFixture::startExample(const std::vector<std::string>& options,
                                  const std::vector<std::string>& env) {
    std::vector<std::string> argv = {vsimServicePath()};
    argv.insert(argv.end(), options.begin(), options.end());
    startService(argv, "vsim", env);
}

void ServiceFixture::startGranted(const std::vector<std::string>& env) {
    startExample({"--grant", std::to_string(getuid())}, env);
}

bool onDriver() {
    return !host::binderDevice().empty();
}

bool deviceOpensAs(uid_t uid) {
    if (!onDriver()) return true;
    const std::string device = host::binderDevice();
    // Tried in a child, so that the test process keeps its own uid; status 0 means the open
    // succeeded.
    return runInChild(
                   [&] {
                       const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
                       if (fd < 0) return 1;
                       close(fd);
                       return 0;
                   },
                   uid) == 0;
}

sp<IBinder> serviceBinder(const char* name) {
    return defaultServiceManager()->checkService(String16(name));
}

bool serviceAnswers(const char* name) {
    sp<IBinder> binder = serviceBinder(name);
    // A binder may be found for a service that is gone, so only the ping decides.
    return binder != NULL && binder->pingBinder() == NO_ERROR;
}

bool eventually(const std::function<bool()>& done) {
    return test::eventually(done, kBoundMs);
}

bool readUntilClosed(int fd, std::vector<uint8_t>* received) {
    return test::readUntilClosed(fd, test::Deadline(kBoundMs), received);
}

std::string vsimServicePath() {
    return VSIM_SERVICE_PATH;
}

std::string vsimCliPath() {
    return VSIM_CLI_PATH;
}

std::vector<unsigned char> exampleInfo(uint32_t version, const char* imsi, const char* apn) {
    using namespace android::example;
    std::vector<unsigned char> info(version == 1 ? SIM_INFO_V1_SIZE : SIM_INFO_V2_SIZE);
    // Neighbouring bytes differ, wrapping at 256: index 1 holds 14, index 20 holds 261 - 256 = 5.
    for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<unsigned char>(i * 13 + 1);
    memcpy(info.data(), &version, 4);
    // Cleared first, since memcpy brings no terminator and filler would follow a shorter string.
    // |imsi| must not exceed kImsiLen.
    memset(&info[kInfoImsi], 0, kImsiLen);
    memcpy(&info[kInfoImsi], imsi, strlen(imsi));
    memset(&info[kInfoSpn], 0, kSpnLen);
    memcpy(&info[kInfoSpn], "Example", 7);
    // Version 1 ignores |apn|; any other version takes the V2 size and needs |apn| within kApnLen.
    if (version != 1) {
        memset(&info[kInfoApn], 0, kApnLen);
        memcpy(&info[kInfoApn], apn, strlen(apn));
    }
    return info;
}

}  // namespace e2e
}  // namespace android
