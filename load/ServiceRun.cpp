#include "ServiceRun.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <type_traits>

#include <android/log.h>
#include <binder/IServiceManager.h>

namespace android {
namespace load {

const char kServiceName[] = "vsim-load";

long long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

void die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "vsim-load: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    exit(1);
}

namespace {

void discardLog(const struct __android_logger_data*, const char*) {}

}  // namespace

void silenceLog() {
    __android_log_set_logger(discardLog);
}

sp<IVSIMService> connect() {
    sp<IBinder> binder = defaultServiceManager()->getService(String16(kServiceName));
    if (binder == NULL) return NULL;
    return IVSIMService::asInterface(binder);
}

Child spawn(const std::function<Tally()>& body) {
    static_assert(std::is_trivially_copyable<Tally>::value, "a tally travels as its bytes");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) die("pipe: %s", strerror(errno));
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) die("fork: %s", strerror(errno));
    if (pid == 0) {
        close(fds[0]);
        const Tally t = body();
        const ssize_t n = write(fds[1], &t, sizeof(t));
        _exit(n == static_cast<ssize_t>(sizeof(t)) ? 0 : 1);
    }
    close(fds[1]);
    return Child{pid, fds[0]};
}

bool collect(Child& c, long long deadlineMs, Tally* out) {
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) break;
        if (nowMs() > deadlineMs) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &status, 0);
            close(c.pipe);
            return false;
        }
        usleep(2000);
    }
    const ssize_t n = read(c.pipe, out, sizeof(*out));
    close(c.pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == static_cast<ssize_t>(sizeof(*out));
}

void killChild(Child& c) {
    kill(c.pid, SIGKILL);
    waitpid(c.pid, NULL, 0);
    close(c.pipe);
}

Service::Service(const std::string& path, int threads) {
    char tmpl[] = "/tmp/vsim-load-XXXXXX";
    if (mkdtemp(tmpl) == NULL) die("mkdtemp: %s", strerror(errno));
    mDir = tmpl;
    setenv("VSIM_BINDER_DIR", mDir.c_str(), 1);
    const std::string uid = std::to_string(getuid());
    const std::string n = std::to_string(threads);
    mPid = fork();
    if (mPid < 0) die("fork: %s", strerror(errno));
    if (mPid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(path.c_str(), path.c_str(), "--name", kServiceName, "--grant", uid.c_str(),
              "--threads", n.c_str(), static_cast<char*>(NULL));
        _exit(127);
    }
    const long long end = nowMs() + 10000;
    while (defaultServiceManager()->checkService(String16(kServiceName)) == NULL) {
        int status;
        if (waitpid(mPid, &status, WNOHANG) == mPid) die("%s did not start", path.c_str());
        if (nowMs() > end) {
            die("%s did not publish \"%s\" within 10 s", path.c_str(), kServiceName);
        }
        usleep(20000);
    }
}

Service::~Service() {
    kill9();
    unlink(socket().c_str());
    rmdir(mDir.c_str());
}

std::string Service::socket() const {
    return mDir + "/" + kServiceName;
}

void Service::kill9() {
    if (mPid <= 0) return;
    kill(mPid, SIGKILL);
    waitpid(mPid, NULL, 0);
    mPid = -1;
}

long Service::rssKb() const {
    return statusField("VmRSS:");
}

int Service::openFds() const {
    const std::string dir = "/proc/" + std::to_string(mPid) + "/fd";
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (readdir(d) != NULL) ++n;
        closedir(d);
    }
    return n;
}

long Service::statusField(const char* key) const {
    FILE* f = fopen(("/proc/" + std::to_string(mPid) + "/status").c_str(), "r");
    if (f == NULL) return -1;
    char line[256];
    long value = -1;
    while (fgets(line, sizeof(line), f) != NULL) {
        if (strncmp(line, key, strlen(key)) == 0) value = strtol(line + strlen(key), NULL, 10);
    }
    fclose(f);
    return value;
}

}  // namespace load
}  // namespace android
