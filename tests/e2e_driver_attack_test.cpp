// End to end, on the kernel's binder driver: what a local process can do with raw ioctls
// (support/RawBinder.h) costs the service manager and the services nothing. A name registered
// with a binder that never answers holds none of the manager's threads, and descriptors sent
// where plain data is expected do not stay open in the service. And a raw process that holds a
// name is reached under it, as the load tool's squatters count on to see whether they were.
#include <dirent.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "e2e_fixture.h"
#include "support/RawBinder.h"

namespace android {
namespace e2e {
namespace {

std::string device() {
    const char* const d = getenv("VSIM_BINDER_DEVICE");
    return d != NULL ? d : "";
}

// The descriptors |pid| holds open.
int openDescriptors(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* const d = opendir(dir.c_str());
    if (d == NULL) return -1;
    int n = 0;
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

class DriverAttackTest : public ServiceFixture {};

// A process that registers names with a binder of its own and never reads again (the manager's
// replies, and anything sent to the binder, stay unread) once wedged every thread of the manager
// in the ping that linking to its death made. More of them than the manager has threads now
// leave it answering at once.
TEST_F(DriverAttackTest, NamesWhoseBinderNeverAnswersHoldNoThreadOfTheManager) {
    SKIP_ON_SOCKETS("the driver's context manager");
    const int kWedges = 20;  // the manager's pool has 15 threads and its main one
    const std::string prefix = "wedge-" + std::to_string(getpid()) + "-";
    std::vector<std::unique_ptr<test::RawBinder>> wedges;
    for (int i = 0; i < kWedges; ++i) {
        wedges.emplace_back(new test::RawBinder(device().c_str()));
        ASSERT_TRUE(wedges.back()->ok());
        ASSERT_EQ(NO_ERROR, wedges.back()->addService(prefix + std::to_string(i), 0x1000 + i,
                                                      0x2000 + i, /*waitForReply=*/false));
    }
    // Each asked lookup answers within the bound, from a child that the bound ends otherwise.
    const pid_t client = startChild([&] {
        test::ChildChecks k;
        sp<IServiceManager> sm = defaultServiceManager();
        for (int i = 0; i < kWedges; ++i) {
            const String16 name((prefix + std::to_string(i)).c_str());
            k.expect(sm->checkService(name) != NULL, "the wedge's name is held");
        }
        k.expect(sm->checkService(String16("no-such-service")) == NULL, "an unknown name");
        sp<IBinder> mine = new BBinder;
        k.expect(sm->addService(String16((prefix + "granted").c_str()), mine) == NO_ERROR,
                 "another add");
        return k.failures;
    });
    EXPECT_EQ(0, waitChild(client, test::Deadline(5000)));
    wedges.clear();  // their names go with them
    EXPECT_TRUE(eventually([&] { return serviceBinder((prefix + "0").c_str()) == NULL; }));
}

// Descriptors in a transaction that expects plain data arrive in the service, installed by the
// driver: it closes them with the transaction's buffer, one-way or not, as a device's libbinder
// does, so that a flood leaves it none (nor the memory behind them).
TEST_F(DriverAttackTest, DescriptorsSentWhereDataIsExpectedAreClosed) {
    SKIP_ON_SOCKETS("descriptors cross processes on the driver only");
    startGranted();
    const pid_t service = mService->pid();
    const int baseline = openDescriptors(service);
    ASSERT_GT(baseline, 0);
    test::RawBinder raw(device().c_str());
    ASSERT_TRUE(raw.ok());
    const int32_t handle = raw.checkService("vsim");
    ASSERT_GE(handle, 0);
    const int memfd = memfd_create("vsim-e2e-flood", MFD_CLOEXEC);
    ASSERT_GE(memfd, 0);
    ASSERT_EQ(0, ftruncate(memfd, 1 << 20));
    for (int call = 0; call < 200; ++call) {
        test::RawParcel data, reply;
        data.putToken("quilvo.IVSIMService");
        for (int i = 0; i < 8; ++i) data.putFd(memfd);
        const uint32_t flags = call % 2 == 0 ? 0 : TF_ONE_WAY;
        ASSERT_EQ(NO_ERROR, raw.transact(static_cast<uint32_t>(handle), IVSIMService::GET_VALUE,
                                         data, flags, flags == 0 ? &reply : NULL));
    }
    close(memfd);
    EXPECT_TRUE(eventually([&] { return openDescriptors(service) <= baseline; }))
            << openDescriptors(service) << " open, " << baseline << " before";
    EXPECT_TRUE(serviceAnswers("vsim"));
}

// The load tool's squatters serve the binder they register, so that a call that reached one
// would be seen: who sent it, under which code, and the answer it got.
TEST_F(DriverAttackTest, ARawProcessThatHoldsANameServesItsCallers) {
    SKIP_ON_SOCKETS("the driver's context manager");
    test::RawBinder raw(device().c_str());
    ASSERT_TRUE(raw.ok());
    const std::string name = "raw-" + std::to_string(getpid());
    ASSERT_EQ(NO_ERROR, raw.addService(name, 0x7000, 0x7008, /*waitForReply=*/true));
    const pid_t client = startChild([&] {
        test::ChildChecks k;
        sp<IBinder> binder = defaultServiceManager()->checkService(String16(name.c_str()));
        Parcel data, reply;
        data.writeInt32(1);
        k.expect(binder != NULL && binder->transact(7, data, &reply, 0) == NO_ERROR, "the call");
        k.expect(reply.readInt32() == 4242, "the raw process's answer");
        return k.failures;
    });
    test::RawParcel answer;
    answer.putInt32(4242);
    test::RawIncoming in = {};
    // The manager's one-way ping of the binder it was handed may come first.
    bool served = false;
    for (const test::Deadline bound(10000); !served && !bound.passed();) {
        served = raw.serveOne(bound.remainingMs(), answer, &in) && in.code == 7;
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(getuid(), in.senderUid);
    EXPECT_EQ(client, in.senderPid);
    EXPECT_EQ(0u, in.flags & TF_ONE_WAY);
    EXPECT_EQ(0, waitChild(client, test::Deadline(10000)));
}

}  // namespace
}  // namespace e2e
}  // namespace android
