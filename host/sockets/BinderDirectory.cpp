#include "BinderDirectory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>

#include <utils/String8.h>

#include "Connection.h"
#include "base/Clock.h"
#include "base/Settings.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

namespace {

// A service's lock file is its socket's path and this.
const char kLockSuffix[] = ".lock";
const size_t kLockSuffixLen = sizeof(kLockSuffix) - 1;

// How long a look at whether a service listens (publishing, listing) waits for room in its queue.
const int kProbeMillis = 1000;

// Logs |message| unless it is the one this process logged last: getService() asks again every
// 50 ms while it waits, and a directory refused once is refused the same way each time.
void logChanged(const std::string& message) {
    static std::mutex* const sLock = new std::mutex;  // never destroyed: threads log past exit
    static std::string* const sLast = new std::string;
    {
        std::lock_guard<std::mutex> guard(*sLock);
        if (*sLast == message) return;
        *sLast = message;
    }
    HB_LOGE("%s", message.c_str());
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    return buf;
}

std::string describe(const std::string& path, const struct stat& st) {
    return format("%s (owner uid %d, mode %04o)", path.c_str(), static_cast<int>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777));
}

// Why a directory named explicitly, |dir| of status |st|, could be replaced under its name by
// someone other than its owner, or empty when it cannot: each directory above it, on the path as
// named and on its real path, belongs to root, to its owner or to this process's user, and only
// they may write to it, unless it is sticky (as /tmp is: others may add names there, but not
// rename or remove this one); a link on the way belongs to one of them too.
std::string replaceable(const std::string& dir, const struct stat& st) {
    std::vector<std::string> paths;
    if (!dir.empty() && dir[0] == '/') {
        paths.push_back(dir);
    } else if (char* const cwd = getcwd(NULL, 0)) {
        paths.push_back(std::string(cwd) + "/" + dir);
        free(cwd);
    }
    if (char* const real = realpath(dir.c_str(), NULL)) {
        paths.push_back(real);
        free(real);
    }
    for (const std::string& path : paths) {
        size_t end = path.find_last_not_of('/');
        end = end == std::string::npos ? std::string::npos : path.rfind('/', end);
        for (; end != std::string::npos;
             end = end == 0 ? std::string::npos : path.rfind('/', end - 1)) {
            const std::string above = end == 0 ? std::string("/") : path.substr(0, end);
            struct stat a;
            if (lstat(above.c_str(), &a) != 0) continue;
            const bool trusted = a.st_uid == 0 || a.st_uid == st.st_uid || a.st_uid == geteuid();
            const bool closed = S_ISLNK(a.st_mode) || (a.st_mode & (S_IWGRP | S_IWOTH)) == 0 ||
                                (a.st_mode & S_ISVTX) != 0;
            if (!trusted || !closed) {
                return format("binder directory %s: %s lets others replace it; refusing it",
                              describe(dir, st).c_str(), describe(above, a).c_str());
            }
        }
    }
    return std::string();
}

// Why the directory |dir| of status |st| must not hold sockets, or empty when it may. Anyone who
// can write to it can remove a service's socket and bind one of his own under its name (the
// sticky bit does not help: he can take a name before the service does). A directory |named|
// explicitly (VSIM_BINDER_DIR) may belong to anyone, a service's user of its own say, as long as
// nobody else can put anything there or replace it; clients then talk only to a service that
// runs as its owner or root (connectTo()). The default one must belong to this process's user or
// root.
std::string distrust(const std::string& dir, const struct stat& st, bool named) {
    if (!S_ISDIR(st.st_mode)) {
        return format("binder directory %s is not a directory; refusing it",
                      describe(dir, st).c_str());
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return format("binder directory %s is writable by others; refusing it",
                      describe(dir, st).c_str());
    }
    if (named) return replaceable(dir, st);
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        return format("binder directory %s belongs neither to uid %d nor to root; refusing it",
                      describe(dir, st).c_str(), static_cast<int>(geteuid()));
    }
    return std::string();
}

// Whether |dir| is the directory that VSIM_BINDER_DIR names now; any other (the default one, or
// one named before the settings were read again) is held to the default's rule.
bool namedExplicitly(const std::string& dir) {
    bool isDefault;
    const std::string setting = binderDirSetting(&isDefault);
    return !isDefault && setting == dir;
}

// A plain connection to the socket at |path| within |timeoutMs| (0: no bound); -1 with errno set
// when nobody listens there, EAGAIN when its listen queue stayed full for that long. A Unix
// socket's connect() waits for room in the queue for as long as the socket's send timeout lets
// it (a non-blocking one fails at once, and poll() cannot wait for room), so the bound is that.
int connectSocket(const std::string& path, int timeoutMs) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const long long deadline = timeoutMs > 0 ? monotonicMillis() + timeoutMs : 0;
    int rc;
    for (;;) {
        if (deadline != 0) {
            const long long left = deadline - monotonicMillis();
            if (left <= 0) {
                rc = -1;
                errno = EAGAIN;
                break;
            }
            setTimeouts(fd, 0, static_cast<int>(left));
        }
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        if (rc == 0 || errno != EINTR) break;
    }
    if (rc != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (deadline != 0) setTimeouts(fd, 0, 0);
    return fd;
}

}  // namespace

std::string binderDir(bool create) {
    bool isDefault;
    const std::string dir = binderDirSetting(&isDefault);

    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        HB_LOGE("cannot create the binder directory %s: %s", dir.c_str(), strerror(errno));
        return std::string();
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        if (create) HB_LOGE("binder directory %s: %s", dir.c_str(), strerror(errno));
        return create ? std::string() : dir;
    }
    const std::string why = distrust(dir, st, !isDefault);
    if (!why.empty()) {
        logChanged(why);
        return std::string();
    }
    // A shared /tmp lets anyone make the default name first: accept it only as our own.
    if (isDefault && (st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
        logChanged(
                format("binder directory %s is not private to uid %d; remove it or set "
                       "VSIM_BINDER_DIR",
                       describe(dir, st).c_str(), static_cast<int>(geteuid())));
        return std::string();
    }
    return dir;
}

std::string nameOf(const String16& name) {
    const String8 name8(name);
    return std::string(name8.string(), name8.size());
}

std::string socketPathFor(const std::string& dir, const String16& name16) {
    const std::string name = nameOf(name16);
    if (dir.empty()) return std::string();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.size() != strlen(name.c_str()) ||
        (name.size() >= kLockSuffixLen &&
         name.compare(name.size() - kLockSuffixLen, kLockSuffixLen, kLockSuffix) == 0)) {
        HB_LOGE("\"%s\" cannot name a service", name.c_str());
        return std::string();
    }
    const std::string path = dir + "/" + name;
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        HB_LOGE("socket path %s is too long", path.c_str());
        return std::string();
    }
    return path;
}

int connectTo(const std::string& path, int timeoutMs) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return -1;
    const std::string why = distrust(dir, st, namedExplicitly(dir));
    if (!why.empty()) {
        logChanged(why);
        errno = EPERM;
        return -1;
    }
    const int fd = connectSocket(path, timeoutMs);
    if (fd < 0) return -1;
    // Before a byte goes out: only the directory's owner or root may serve from it.
    pid_t pid;
    uid_t uid;
    const status_t err = peerCredentials(fd, &pid, &uid);
    if (err != NO_ERROR || (uid != st.st_uid && uid != 0)) {
        if (err != NO_ERROR) {
            logChanged(format("refusing the service at %s: no credentials: %s", path.c_str(),
                              strerror(-err)));
        } else {
            logChanged(
                    format("refusing the service at %s: it runs as uid %d, not as the "
                           "directory's owner (uid %d) or root",
                           path.c_str(), static_cast<int>(uid), static_cast<int>(st.st_uid)));
        }
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

status_t takeGreeting(int fd, int timeoutMs, uint32_t* code, uint64_t* instance) {
    const long long deadline = timeoutMs > 0 ? monotonicMillis() + timeoutMs : 0;
    uint8_t frame[kGreetingFrameSize];
    size_t got = 0;
    while (got < sizeof(frame)) {
        // Exactly the greeting's bytes: what follows it is a reply, the caller's to read.
        const ssize_t n = recv(fd, frame + got, sizeof(frame) - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return DEAD_OBJECT;
        if (errno == EINTR) continue;
        if (errno == ECONNRESET || errno == EPIPE) return DEAD_OBJECT;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
        int waitMs = -1;
        if (deadline != 0) {
            const long long left = deadline - monotonicMillis();
            if (left <= 0) return TIMED_OUT;
            waitMs = static_cast<int>(left);
        }
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) < 0 && errno != EINTR) return -errno;
    }
    return parseGreeting(frame, sizeof(frame), code, instance);
}

status_t openConnection(const std::string& path, int timeoutMs, Opened* out) {
    out->fd = -1;
    out->greeting = GREETING_SERVED;
    out->instance = 0;
    const long long start = monotonicMillis();
    const int fd = connectTo(path, timeoutMs);
    if (fd < 0) {
        const int err = errno;
        if (err == ECONNREFUSED || err == ENOENT || err == ENOTDIR) return DEAD_OBJECT;
        if (err == EAGAIN) return TIMED_OUT;  // its listen queue stayed full
        if (err == EPERM) return PERMISSION_DENIED;
        return -err;
    }
    int left = 0;
    if (timeoutMs > 0) {
        const long long rest = timeoutMs - (monotonicMillis() - start);
        left = rest > 0 ? static_cast<int>(rest) : 1;
    }
    const status_t err = takeGreeting(fd, left, &out->greeting, &out->instance);
    if (err == TIMED_OUT) {
        out->fd = fd;  // connected, and greeted later
        return TIMED_OUT;
    }
    if (err == NO_ERROR && out->greeting == GREETING_SERVED) {
        out->fd = fd;
        return NO_ERROR;
    }
    close(fd);
    if (err == NO_ERROR) return WOULD_BLOCK;
    if (err == BAD_TYPE) {
        logChanged(
                format("the service at %s does not speak this transport (no greeting of "
                       "version 3)",
                       path.c_str()));
        return DEAD_OBJECT;
    }
    // Hung up before it greeted: a process that is going away, or was gone.
    return err == DEAD_OBJECT ? DEAD_OBJECT : err;
}

NameClaim::NameClaim(const std::string& path, const std::string& name)
    : mFd(-1), mStatus(NO_ERROR) {
    const std::string lock = path + kLockSuffix;
    // Reading is all flock() needs, so a lock file left by root's service serves its owner too.
    // Whoever may write to the directory could have put anything there: a link is not followed,
    // and a FIFO or a device does not hold the start in open().
    const int fd =
            open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        mStatus = -errno;
        HB_LOGE("cannot publish \"%s\": cannot open %s: %s", name.c_str(), lock.c_str(),
                strerror(-mStatus));
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        mStatus = BAD_TYPE;
        HB_LOGE("cannot publish \"%s\": %s is not a regular file", name.c_str(), lock.c_str());
        close(fd);
        return;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        mStatus = errno == EWOULDBLOCK ? ALREADY_EXISTS : -errno;
        if (mStatus == ALREADY_EXISTS) {
            HB_LOGE("cannot publish \"%s\": another service holds the name (%s)", name.c_str(),
                    lock.c_str());
        } else {
            HB_LOGE("cannot publish \"%s\": cannot lock %s: %s", name.c_str(), lock.c_str(),
                    strerror(-mStatus));
        }
        close(fd);
        return;
    }
    mFd = fd;
}

NameClaim::~NameClaim() {
    if (mFd >= 0) close(mFd);
}

status_t reclaimSocketPath(const std::string& path, const std::string& name) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return NO_ERROR;
    if (!S_ISSOCK(st.st_mode)) {
        HB_LOGE("cannot publish \"%s\": %s exists and is not a socket", name.c_str(), path.c_str());
        return ALREADY_EXISTS;
    }
    const int probe = connectSocket(path, kProbeMillis);
    if (probe >= 0 || errno == EAGAIN) {  // a full queue is a live service's too
        if (probe >= 0) close(probe);
        HB_LOGE("cannot publish \"%s\": a running service holds %s", name.c_str(), path.c_str());
        return ALREADY_EXISTS;
    }
    unlink(path.c_str());
    return NO_ERROR;
}

void listeningNames(const std::string& dir, std::vector<std::string>* out) {
    DIR* const d = dir.empty() ? NULL : opendir(dir.c_str());
    if (d == NULL) return;
    while (dirent* entry = readdir(d)) {
        const std::string path = dir + "/" + entry->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        const int fd = connectTo(path, kProbeMillis);
        if (fd < 0) continue;
        close(fd);
        out->push_back(entry->d_name);
    }
    closedir(d);
}

}  // namespace host
}  // namespace android
