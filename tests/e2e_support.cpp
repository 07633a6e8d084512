/*
 * Starts the processes the end-to-end tests talk to, waits for them within a bound, and makes raw
 * connections and sample records. A BinderDir has to exist before the children that should use it,
 * because its constructor exports VSIM_BINDER_DIR and a child copies the environment at fork.
 * startChild() forks and waitChild() reaps; runInChild() joins the two, with an optional change of
 * uid. eventually() and readUntilClosed() both allow kBoundMs, counted from their own start.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <binder/IServiceManager.h>

#include "SimLayout.h"

namespace android {
namespace e2e {

namespace {

long long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

BinderDir::BinderDir() {
    char tmpl[] = "/tmp/vsim-e2e-XXXXXX";
    const char* const dir = mkdtemp(tmpl);
    // mPath stays empty on this path, which tells the destructor that there is nothing to remove
    // or unset.
    if (dir == NULL) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return;
    }
    mPath = dir;
    // Reachable by a child that switched to another uid; the service decides by uid.
    chmod(dir, 0755);
    setenv("VSIM_BINDER_DIR", dir, 1);
}

BinderDir::~BinderDir() {
    if (mPath.empty()) return;
    std::string cmd = "rm -rf '" + mPath + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << mPath;
    unsetenv("VSIM_BINDER_DIR");
}

ServiceProcess::ServiceProcess(const std::vector<std::string>& argv, const std::string& name,
                               const std::vector<std::string>& env)
    : mName(name), mPid(-1) {
    char tmpl[] = "/tmp/vsim-e2e-log-XXXXXX";
    const int logFd = mkstemp(tmpl);
    mLogPath = tmpl;
    mPid = fork();
    if (mPid == 0) {
        // putenv() keeps the pointer it is given, so the string needs a copy that lives until
        // execv().
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(logFd, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(NULL);
        execv(args[0], args.data());
        // Reached only when execv() failed. _exit() skips the exit handlers and stdio buffers that
        // the fork copied from the test.
        _exit(127);
    }
    close(logFd);
}

ServiceProcess::~ServiceProcess() {
    kill();
    unlink(mLogPath.c_str());
}

bool ServiceProcess::waitReady() {
    if (mPid < 0) return false;
    return eventually([this] {
        return defaultServiceManager()->checkService(String16(mName.c_str())) != NULL;
    });
}

void ServiceProcess::kill() {
    // ::kill(-1) would signal every process it may, and ::kill(0) the test's own group. The reset
    // to -1 below makes a second call, such as the destructor's, do nothing.
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    waitpid(mPid, NULL, 0);
    mPid = -1;
}

std::string ServiceProcess::log() const {
    std::ifstream in(mLogPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t startChild(const std::function<int()>& body) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runInChild(const std::function<int()>& body, uid_t uid) {
    return waitChild(startChild([&] {
        if (uid != static_cast<uid_t>(-1)) {
            // The uid goes last, since without root the other two calls would be refused. 100
            // marks a failed switch.
            if (setgroups(0, NULL) != 0 || setgid(uid) != 0 || setuid(uid) != 0) return 100;
        }
        return body();
    }));
}

sp<IBinder> serviceBinder(const char* name) {
    return defaultServiceManager()->checkService(String16(name));
}

bool eventually(const std::function<bool()>& done) {
    const long long end = nowMs() + kBoundMs;
    while (!done()) {
        if (nowMs() > end) return false;
        usleep(20 * 1000);
    }
    return true;
}

int rawConnect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool readUntilClosed(int fd, std::vector<uint8_t>* received) {
    const long long end = nowMs() + kBoundMs;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        // The bound covers the whole read, so poll() gets just what is left of it.
        const int left = static_cast<int>(end - nowMs());
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        uint8_t buf[4096];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
        received->insert(received->end(), buf, buf + n);
    }
}

std::string vsimServicePath() {
    return VSIM_SERVICE_PATH;
}

std::vector<unsigned char> exampleInfo(uint32_t version, const char* imsi, const char* apn) {
    using namespace android::example;
    std::vector<unsigned char> info(version == 1 ? SIM_INFO_V1_SIZE : SIM_INFO_V2_SIZE);
    // Bytes not set below keep a known, changing value: 1, 14, 27 and so on, wrapping at 256, so
    // index 20 holds 261 - 256 = 5.
    for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<unsigned char>(i * 13 + 1);
    memcpy(info.data(), &version, 4);
    // Cleared first, so that a shorter string is followed by zeros instead of the pattern. The
    // copy goes by strlen(), so imsi has to fit in kImsiLen.
    memset(&info[kInfoImsi], 0, kImsiLen);
    memcpy(&info[kInfoImsi], imsi, strlen(imsi));
    memset(&info[kInfoSpn], 0, kSpnLen);
    memcpy(&info[kInfoSpn], "Example", 7);
    if (version != 1) {
        memset(&info[kInfoApn], 0, kApnLen);
        memcpy(&info[kInfoApn], apn, strlen(apn));
    }
    return info;
}

uid_t nobodyUid() {
    const passwd* const pw = getpwnam("nobody");
    return pw != NULL ? pw->pw_uid : 65534;
}

}  // namespace e2e
}  // namespace android
