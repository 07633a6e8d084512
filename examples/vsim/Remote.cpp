#include "Remote.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <binder/HostBinder.h>
#include <binder/IServiceManager.h>

#include "Cli.h"

namespace android {
namespace cli {

const String16& StatusBinder::getInterfaceDescriptor() const {
    return mTarget->getInterfaceDescriptor();
}

bool StatusBinder::isBinderAlive() const {
    return mTarget->isBinderAlive();
}

namespace {

// The monotonic clock keeps waits and timings right when the wall clock is set. 12 s and 345678901
// ns give 12345.
long long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

long long sBoundEndMs = 0;  // 0: no bound

}  // namespace

void Bound::start(int ms) {
    sBoundEndMs = ms > 0 ? nowMs() + ms : 0;
}

int Bound::left() {
    if (sBoundEndMs == 0) return 0;
    const long long rest = sBoundEndMs - nowMs();
    return rest > 0 ? static_cast<int>(rest) : 1;
}

bool Bound::over() {
    return sBoundEndMs != 0 && nowMs() >= sBoundEndMs;
}

void Bound::apply() {
    host::setCallTimeoutMillis(left());
}

status_t StatusBinder::pingBinder() {
    Bound::apply();
    const long long start = nowMs();
    mLast = mTarget->pingBinder();
    debug("ping: status %d after %lld ms", mLast, nowMs() - start);
    return mLast;
}

status_t StatusBinder::dump(int fd, const Vector<String16>& args) {
    return mTarget->dump(fd, args);
}

status_t StatusBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    debug("transaction %u: %zu bytes", code, data.dataSize());
    Bound::apply();
    const long long start = nowMs();
    mLast = mTarget->transact(code, data, reply, flags);
    debug("transaction %u: status %d after %lld ms, a reply of %zu bytes", code, mLast,
          nowMs() - start, reply != NULL ? reply->dataSize() : 0);
    return mLast;
}

status_t StatusBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie,
                                   uint32_t flags) {
    return mTarget->linkToDeath(recipient, cookie, flags);
}

status_t StatusBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie,
                                     uint32_t flags, wp<DeathRecipient>* outRecipient) {
    return mTarget->unlinkToDeath(recipient, cookie, flags, outRecipient);
}

void StatusBinder::attachObject(const void* objectID, void* object, void* cleanupCookie,
                                object_cleanup_func func) {
    mTarget->attachObject(objectID, object, cleanupCookie, func);
}

void* StatusBinder::findObject(const void* objectID) const {
    return mTarget->findObject(objectID);
}

void StatusBinder::detachObject(const void* objectID) {
    mTarget->detachObject(objectID);
}

namespace {

std::string ownerOf(const struct stat& st) {
    const passwd* const pw = getpwuid(st.st_uid);
    // getpwuid() returns storage that a later call may overwrite, so the name is copied into the
    // returned string.
    if (pw != NULL) return pw->pw_name;
    return "uid " + std::to_string(st.st_uid);
}

// |what| |path| cannot be reached because of |blocking| (|path| itself or a directory on the way
// to it), whose owner and mode |st| gives.
[[noreturn]] void denied(const char* what, const std::string& path, const std::string& blocking,
                         const struct stat& st) {
    const std::string on = blocking == path ? "" : " on " + blocking;
    fail(kUnreachable, "%s %s: permission denied%s (owner %s, mode %04o; vsim runs as uid %d)",
         what, path.c_str(), on.c_str(), ownerOf(st).c_str(),
         static_cast<unsigned>(st.st_mode & 07777), static_cast<int>(geteuid()));
}

// Tests with the effective ids, as the kernel does when a file is opened. Only EACCES counts as a
// refusal; after another error, such as a path that has just vanished, the caller goes on.
bool mayUse(const std::string& path, int mode) {
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 || errno != EACCES;
}

// The first directory on the way to |path| that this user may not search.
bool blockingDirectory(const std::string& path, std::string* blocking, struct stat* st) {
    // Tries each prefix that ends before a '/' and then the whole path: "/run/binder" gives "/run"
    // and "/run/binder". Going from the top down finds the outermost directory that blocks, and
    // leaves its owner and mode in |st| for the message.
    for (size_t end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/') continue;
        const std::string dir = path.substr(0, end);
        if (stat(dir.c_str(), st) != 0) return false;
        if (!mayUse(dir, X_OK)) {
            *blocking = dir;
            return true;
        }
    }
    return false;
}

}  // namespace

void checkServiceName(const std::string& name, const std::string& dir, const char* what) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        fail(kUsage,
             "%s %s: not a service name (one that is not empty, \".\" or \"..\" and holds no '/')",
             what, quoted(name).c_str());
    }
    // The binder directory keeps each service's lock file beside its socket under this suffix.
    static const std::string kLockSuffix = ".lock";
    if (name.size() >= kLockSuffix.size() &&
        name.compare(name.size() - kLockSuffix.size(), kLockSuffix.size(), kLockSuffix) == 0) {
        fail(kUsage,
             "%s %s: not a service name (the binder directory keeps names ending in "
             "\".lock\" for its lock files)",
             what, quoted(name).c_str());
    }
    const std::string path = dir + "/" + name;
    // The address also needs a terminating NUL, hence >=. With the 108 bytes that Linux has, a
    // path of 107 is the longest that passes.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        fail(kUsage, "%s %s: the socket path %s is longer than %zu bytes", what,
             quoted(name).c_str(), path.c_str(), sizeof(sockaddr_un::sun_path) - 1);
    }
}

void checkReachable(const std::string& dir, const std::string& name, bool listing) {
    if (dir.empty()) return;  // the kernel's driver: no directory to reach
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        const int err = errno;
        std::string blocking;
        if (err == EACCES && blockingDirectory(dir, &blocking, &st)) {
            denied("binder directory", dir, blocking, st);
        }
        if (err == ENOENT) return;  // a service that starts makes it
        fail(kUnreachable, "binder directory %s: %s", dir.c_str(), strerror(err));
    }
    if (!S_ISDIR(st.st_mode))
        fail(kUnreachable, "binder directory %s is not a directory", dir.c_str());
    // Refused by every service and client, as the library would log next: said here, where the
    // lookup would only find no service.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fail(kUnreachable,
             "binder directory %s (owner %s, mode %04o) is writable by others, who could put a "
             "socket there under any service's name: services and clients refuse it",
             dir.c_str(), ownerOf(st).c_str(), static_cast<unsigned>(st.st_mode & 07777));
    }
    if (!mayUse(dir, listing ? R_OK | X_OK : X_OK)) denied("binder directory", dir, dir, st);
    if (name.empty()) return;

    const std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) != 0) return;  // not there yet
    // Connecting to a socket needs the right to write it.
    if (S_ISSOCK(st.st_mode) && !mayUse(path, W_OK)) denied("service socket", path, path, st);
}

sp<IBinder> waitForService(const std::string& dir, const std::string& name, int waitMs) {
    const long long start = nowMs();
    if (Bound::left() > 0 && Bound::left() < waitMs) waitMs = Bound::left();
    bool told = false;
    for (;;) {
        checkReachable(dir, name, false);
        Bound::apply();
        sp<IBinder> binder = defaultServiceManager()->checkService(String16(name.c_str()));
        if (binder != NULL) {
            debug("found %s at %s/%s after %lld ms", quoted(name).c_str(), dir.c_str(),
                  name.c_str(), nowMs() - start);
            return binder;
        }
        const long long elapsed = nowMs() - start;
        if (!told && elapsed >= 1000) {
            say("waiting for %s ... (at most %d ms, see --wait)", quoted(name).c_str(), waitMs);
            told = true;
        }
        if (elapsed >= waitMs) return NULL;
        const long long left = waitMs - elapsed;
        usleep(static_cast<useconds_t>(left < 50 ? left : 50) * 1000);
    }
}

String16 descriptorOf(const sp<IBinder>& binder, status_t* status) {
    Parcel plain, reply;
    *status = binder->transact(IBinder::INTERFACE_TRANSACTION, plain, &reply);
    if (*status == NO_ERROR) return reply.readString16();
    // Only a refusal is worth a second try with the token. Another failure, such as a dead
    // service, keeps its status in |*status| and gives an empty descriptor.
    if (*status != PERMISSION_DENIED) return String16();
    Parcel tokened, tokenedReply;
    tokened.writeInterfaceToken(IVSIMService::descriptor);
    *status = binder->transact(IBinder::INTERFACE_TRANSACTION, tokened, &tokenedReply);
    return *status == NO_ERROR ? tokenedReply.readString16() : String16();
}

}  // namespace cli
}  // namespace android
