// End to end: a service told to stop stops accepting, removes its socket, lets the calls under
// way finish within a bound, and exits 0; vsim-service does so on SIGTERM and SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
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
#include "support/WireFrames.h"

namespace android {
namespace e2e {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(ShutdownTest, VsimServiceStopsCleanlyOnSignal) {
    struct Case {
        int signal;
        // An invalid spec has the log warn, and start its thread, before main() blocks the
        // signals it waits for: that thread must not take them.
        const char* logTags;
    };
    const Case cases[] = {
            {SIGTERM, NULL},
            {SIGINT, NULL},
            {SIGTERM, "IVSIMService:x"},
            {SIGINT, "IVSIMService:x"},
    };
    for (const Case& c : cases) {
        const int sig = c.signal;
        SCOPED_TRACE(strsignal(sig));
        SCOPED_TRACE(c.logTags != NULL ? c.logTags : "ANDROID_LOG_TAGS unset");
        test::BinderDir dir("vsim-e2e");
        char tmpl[] = "/tmp/vsim-e2e-log-XXXXXX";
        const int logFd = mkstemp(tmpl);
        const std::string logPath = tmpl;
        const std::string service = vsimServicePath();
        const pid_t pid = startChild([&] {
            dup2(logFd, 2);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            if (c.logTags != NULL) setenv("ANDROID_LOG_TAGS", c.logTags, 1);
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

// What the kernel says the process |pid| waits in, or empty.
std::string waitChannel(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string channel;
    std::getline(in, channel);
    return channel;
}

// A service that is still starting ends on SIGTERM, whatever its start waits for: here the
// grants file it reads, a FIFO that nobody opens for writing.
TEST(ShutdownTest, VsimServiceStillStartingEndsOnSigterm) {
    test::BinderDir dir("vsim-e2e");
    const std::string fifo = dir.path() + "/grants";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string service = vsimServicePath();
    const pid_t pid = startChild([&] {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(service.c_str(), service.c_str(), "--grants", fifo.c_str(), static_cast<char*>(NULL));
        return 127;
    });
    EXPECT_TRUE(eventually([&] {
        return waitChannel(pid).find("wait_for_partner") != std::string::npos;
    })) << waitChannel(pid);
    EXPECT_EQ(0, kill(pid, SIGTERM));
    int status = 0;
    const test::Deadline deadline(kBoundMs);
    pid_t got = 0;
    while ((got = waitpid(pid, &status, WNOHANG)) == 0 && !deadline.passed()) usleep(10 * 1000);
    if (got == 0) {
        kill(pid, SIGKILL);
        got = waitpid(pid, &status, 0);
    }
    EXPECT_EQ(pid, got);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
            << (WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status)) : "killed");
}

// A client still in the listen queue when the service stops is told why it is not served, and
// the calls under way finish.
TEST(ShutdownTest, AClientQueuedWhenTheServiceStopsIsToldWhy) {
    SKIP_ON_DRIVER("the sockets' listen queue and greetings");
    test::BinderDir dir("vsim-e2e");
    ProbeOptions options;
    options.threads = 1;
    options.stopOnSigterm = true;
    ProbeProcess probe(dir, options);
    ASSERT_TRUE(probe.waitReady()) << probe.log();
    sp<IBinder> binder = probeBinder();
    status_t held = UNKNOWN_ERROR;
    std::thread holder([&] { held = probeCall(binder, kProbeHold); });
    EXPECT_TRUE(probe.waitHolding());
    // The probe's one thread is in the call: nobody accepts this one until it returns.
    const int queued = test::connectUnix(dir.socket("probe"));
    EXPECT_GE(queued, 0);
    EXPECT_EQ(0, kill(probe.pid(), SIGTERM));
    EXPECT_TRUE(eventually([&] { return !exists(dir.socket("probe")); }));
    probe.release();
    std::vector<uint8_t> answer;
    EXPECT_TRUE(queued >= 0 && readUntilClosed(queued, &answer));
    if (queued >= 0) close(queued);
    EXPECT_EQ(0, probe.waitExit()) << probe.log();
    holder.join();
    test::WireFrame greeting;
    EXPECT_THAT(test::parseHeader(answer.data(), answer.size(), 8, &greeting), IsStatus(NO_ERROR));
    EXPECT_EQ(test::kWireGreeting, greeting.type);
    EXPECT_EQ(test::kGreetingStopping, greeting.code);
    EXPECT_EQ(test::kWireGreetingSize, answer.size());
    EXPECT_EQ(NO_ERROR, held);
}

}  // namespace
}  // namespace e2e
}  // namespace android
