// End to end: the service knows its caller by the credentials the kernel reports for the
// connection, not by what the caller claims: its uid decides, its pid is logged.
#include <unistd.h>

#include <string>

#include <binder/HostBinder.h>

#include "e2e_fixture.h"

namespace android {
namespace e2e {
namespace {

class CallerIdentityTest : public ServiceFixture {};

TEST_F(CallerIdentityTest, CallerWithoutTheGrantIsRefusedByItsRealUid) {
    startExample({"--grant", std::to_string(getuid() + 1)});
    sp<IBinder> binder = serviceBinder("vsim");
    sp<IVSIMService> vsim = IVSIMService::asInterface(binder);
    EXPECT_THAT(vsim->sim_op("001"), IsStatus(PERMISSION_DENIED));
    EXPECT_TRUE(vsim->get_text() == NULL);
    {
        // What this process claims about itself does not reach the service.
        host::CallingIdentity claim(getuid() + 1, getpid());
        EXPECT_THAT(vsim->sim_op("001"), IsStatus(PERMISSION_DENIED));
    }
    pid_t child = startChild([] {
        sp<IVSIMService> v = IVSIMService::asInterface(serviceBinder("vsim"));
        return v->sim_op("001") == PERMISSION_DENIED ? 0 : 1;
    });
    const int childStatus = waitChild(child);
    EXPECT_EQ(0, childStatus);

    // The service logged the sender that the kernel reported, the child by its own pid (its
    // log's thread writes the line soon after).
    for (pid_t pid : {getpid(), child}) {
        const std::string line =
                "Permission Denial: can't use the VSIM Service uid=" + std::to_string(getuid()) +
                " pid=" + std::to_string(pid);
        EXPECT_TRUE(eventually([&] { return mService->log().find(line) != std::string::npos; }))
                << line << "\n"
                << mService->log();
    }
}

TEST_F(CallerIdentityTest, PermissionFollowsTheUidOfAChildThatSwitchedUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run a child as another uid";
    const uid_t nobody = nobodyUid();
    if (!deviceOpensAs(nobody) || !deviceOpensAs(nobody - 1)) {
        GTEST_SKIP() << "the binder device is not open to uid " << nobody << " and " << nobody - 1;
    }
    startExample({"--grant", std::to_string(nobody)});
    sp<IVSIMService> vsim = IVSIMService::asInterface(serviceBinder("vsim"));
    EXPECT_THAT(vsim->sim_op("001"), IsStatus(PERMISSION_DENIED));  // root holds no grant

    auto call = [] {
        sp<IVSIMService> v = IVSIMService::asInterface(serviceBinder("vsim"));
        if (v == NULL) return 10;
        const int st = v->sim_op("001");
        return st == NAME_NOT_FOUND ? 0 : st == PERMISSION_DENIED ? 1 : 11;
    };
    EXPECT_EQ(0, runInChild(call, nobody));
    EXPECT_EQ(1, runInChild(call, nobody - 1));
    // A binder taken before the switch still speaks for whoever calls through it now. (On the
    // driver a child's device is its own: a reference taken before fork() is dead there.)
    if (onDriver()) return;
    sp<IBinder> held = serviceBinder("vsim");
    EXPECT_EQ(0, runInChild(
                         [held] {
                             sp<IVSIMService> v = IVSIMService::asInterface(held);
                             return v->sim_op("001") == NAME_NOT_FOUND ? 0 : 1;
                         },
                         nobody));
}

}  // namespace
}  // namespace e2e
}  // namespace android
