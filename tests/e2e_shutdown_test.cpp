// End to end: a service told to stop stops accepting, removes its socket, lets the calls under
// way finish within a bound, and exits 0; vsim-service does so on SIGTERM and SIGINT.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "e2e_fixture.h"
#include "e2e_transport_support.h"

namespace android {
namespace e2e {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(ShutdownTest, VsimServiceStopsCleanlyOnSignal) {
    const int signals[] = {SIGTERM, SIGINT};
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        test::BinderDir dir("vsim-e2e");
        char tmpl[] = "/tmp/vsim-e2e-log-XXXXXX";
        const int logFd = mkstemp(tmpl);
        const std::string logPath = tmpl;
        const std::string service = vsimServicePath();
        const pid_t pid = startChild([&] {
            dup2(logFd, 2);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            execl(service.c_str(), service.c_str(), "--grant", std::to_string(getuid()).c_str(),
                  static_cast<char*>(NULL));
            return 127;
        });
        close(logFd);
        ASSERT_TRUE(eventually([] { return serviceAnswers("vsim"); }));
        kill(pid, sig);
        EXPECT_EQ(0, waitChild(pid));
        EXPECT_FALSE(exists(dir.socket("vsim")));
        std::ifstream in(logPath);
        std::stringstream log;
        log << in.rdbuf();
        EXPECT_NE(std::string::npos, log.str().find("stopped \"vsim\" on signal")) << log.str();
        unlink(logPath.c_str());
    }
}

// The calls under way when a service is told to stop get their replies if they finish within
// the grace; the process then exits 0, or 1 when one was still running.
TEST(ShutdownTest, CallsUnderWayFinishWithinTheGrace) {
    SKIP_ON_DRIVER(
            "shutdownServices() stops the socket server; on the driver a service's name goes with "
            "its process");
    struct Case {
        const char* what;
        int graceMs;
        bool released;
        int exit;
        const char* logged;
    };
    const Case cases[] = {
            {"finished within the grace", kBoundMs, true, 0, "every call finished"},
            {"still running after it", 200, false, 1, "calls were left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BinderDir dir("vsim-e2e");
        ProbeProcess probe(dir);
        ASSERT_TRUE(probe.waitReady()) << probe.log();
        sp<IBinder> binder = probeBinder();
        sp<IBinder> stopper = probeBinder();
        status_t held = UNKNOWN_ERROR;
        Parcel reply;
        std::thread holder([&] { held = probeCall(binder, kProbeHold, 4, 0, 0, &reply); });
        ASSERT_TRUE(eventually([&] { return probeStatus(stopper).holding == 1; }));
        ASSERT_EQ(NO_ERROR, probeCall(stopper, kProbeStop, 4, c.graceMs));
        // Nothing new is taken: the socket goes.
        EXPECT_TRUE(eventually([&] { return !exists(dir.socket("probe")); }));
        EXPECT_TRUE(probeBinder() == NULL);
        if (c.released) probe.release();
        EXPECT_EQ(c.exit, probe.waitExit()) << probe.log();
        holder.join();
        if (c.released) {
            EXPECT_EQ(NO_ERROR, held);
            EXPECT_EQ(static_cast<int32_t>(getuid()), reply.readInt32());
        } else {
            EXPECT_EQ(DEAD_OBJECT, held);
        }
        EXPECT_NE(std::string::npos, probe.log().find(c.logged)) << probe.log();
    }
}

}  // namespace
}  // namespace e2e
}  // namespace android
