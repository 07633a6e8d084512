#include "Settings.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "DeviceLimits.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

namespace {

const long long kMaxMillis = 3600 * 1000;

// Every setting, as the environment gave it when this was built. Never changed once published,
// never freed: a thread may still be reading one that reloadSettings() replaced.
struct Snapshot {
    size_t maxTransaction;
    int serviceWaitMs;
    int frameTimeoutMs;
    int idleTimeoutMs;
    int maxConnectionsPerUid;
    int holdBackMs;
    size_t maxUnreadReplyBytes;
    int callTimeoutMs;
    std::string binderDir;
    bool binderDirIsDefault;
    // The one this replaced, so that every snapshot stays reachable.
    const Snapshot* previous;
};

// The settings in force; NULL until first use. Loaded with acquire on every use, so a reader
// sees the whole of the snapshot that was published.
std::atomic<const Snapshot*> sCurrent{NULL};
// Serializes building and publishing.
std::mutex sBuildLock;

// What overrideCallTimeoutMillis() set; -1 leaves it to the environment.
std::atomic<int> sCallTimeoutMs{-1};

// A decimal setting from |min| to |max|, or |fallback| (logged when the value is unusable).
// Unset or empty, |fallback|.
long long numberSetting(const char* name, long long fallback, long long min, long long max) {
    const char* const value = getenv(name);
    if (value == NULL || value[0] == '\0') return fallback;
    char* end = NULL;
    errno = 0;
    const long long n = strtoll(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || n < min || n > max) {
        HB_LOGW("%s=\"%s\" is not a number from %lld to %lld; using %lld", name, value, min, max,
                fallback);
        return fallback;
    }
    return n;
}

bool isSet(const char* name) {
    const char* const value = getenv(name);
    return value != NULL && value[0] != '\0';
}

// |path| from the working directory when it is relative, as a shell's user means it: the
// directory is then the same for the process's life, whatever it changes to, and messages name
// it whole. As it is when the working directory cannot be read.
std::string absolutePath(const char* path) {
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == NULL) return path;
    std::string rest = path;
    while (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
    if (rest == ".") rest.clear();
    const std::string dir = strcmp(cwd, "/") == 0 ? "" : cwd;
    return rest.empty() ? std::string(cwd) : dir + "/" + rest;
}

// Reads the environment into a new snapshot and publishes it. Called with sBuildLock held.
const Snapshot* buildLocked() {
    Snapshot* s = new Snapshot();
    s->maxTransaction = static_cast<size_t>(
            numberSetting("VSIM_BINDER_MAX_TRANSACTION", kDefaultMaxTransaction, 1, INT32_MAX));
    s->serviceWaitMs = static_cast<int>(numberSetting("VSIM_BINDER_WAIT_MS", 5000, 1, kMaxMillis));
    const char* const frameName =
            isSet("VSIM_BINDER_FRAME_TIMEOUT_MS") || !isSet("VSIM_BINDER_IO_TIMEOUT_MS")
                    ? "VSIM_BINDER_FRAME_TIMEOUT_MS"
                    : "VSIM_BINDER_IO_TIMEOUT_MS";
    s->frameTimeoutMs = static_cast<int>(numberSetting(frameName, 5000, 1, kMaxMillis));
    s->idleTimeoutMs = static_cast<int>(
            numberSetting("VSIM_BINDER_IDLE_TIMEOUT_MS", 60000, 1, 24 * kMaxMillis));
    s->maxConnectionsPerUid =
            static_cast<int>(numberSetting("VSIM_BINDER_MAX_CONNECTIONS_PER_UID", 64, 1, 1000000));
    s->holdBackMs = static_cast<int>(numberSetting("VSIM_BINDER_HOLD_BACK_MS", 100, 0, kMaxMillis));
    s->maxUnreadReplyBytes = static_cast<size_t>(
            numberSetting("VSIM_BINDER_MAX_UNREAD_REPLY_BYTES", 1024 * 1024, 1, INT32_MAX));
    s->callTimeoutMs =
            static_cast<int>(numberSetting("VSIM_BINDER_CALL_TIMEOUT_MS", 0, 0, kMaxMillis));
    const char* const configured = getenv("VSIM_BINDER_DIR");
    s->binderDirIsDefault = configured == NULL || configured[0] == '\0';
    if (!s->binderDirIsDefault) {
        s->binderDir = absolutePath(configured);
    } else {
        const char* const runtime = getenv("XDG_RUNTIME_DIR");
        s->binderDir = runtime != NULL && runtime[0] == '/'
                               ? std::string(runtime) + "/vsim-binder"
                               : "/tmp/vsim-binder-" + std::to_string(getuid());
    }
    s->previous = sCurrent.load(std::memory_order_relaxed);
    sCurrent.store(s, std::memory_order_release);
    return s;
}

// The settings in force: read from the environment at the first use, then the same until
// reloadSettings().
const Snapshot& settings() {
    const Snapshot* s = sCurrent.load(std::memory_order_acquire);
    if (s != NULL) return *s;
    std::lock_guard<std::mutex> lock(sBuildLock);
    s = sCurrent.load(std::memory_order_acquire);
    return s != NULL ? *s : *buildLocked();
}

// The device, once decided: every transaction on the driver asks, without a lock.
std::mutex sDeviceLock;
std::atomic<const std::string*> sDevice{NULL};

// Called with sDeviceLock held.
const std::string& decideDeviceLocked(const char* path) {
    const std::string* decided = sDevice.load(std::memory_order_acquire);
    if (decided == NULL) {
        decided = new std::string(path != NULL ? path : "");
        sDevice.store(decided, std::memory_order_release);
    }
    return *decided;
}

}  // namespace

const std::string& binderDevicePath() {
    const std::string* decided = sDevice.load(std::memory_order_acquire);
    if (decided != NULL) return *decided;
    std::lock_guard<std::mutex> guard(sDeviceLock);
    return decideDeviceLocked(getenv("VSIM_BINDER_DEVICE"));
}

void chooseBinderDevice(const std::string& path) {
    std::lock_guard<std::mutex> guard(sDeviceLock);
    decideDeviceLocked(path.c_str());
}

size_t maxTransactionSize() {
    return settings().maxTransaction;
}

int serviceWaitMillis() {
    return settings().serviceWaitMs;
}

int frameTimeoutMillis() {
    return settings().frameTimeoutMs;
}

int idleTimeoutMillis() {
    return settings().idleTimeoutMs;
}

int maxConnectionsPerUid() {
    return settings().maxConnectionsPerUid;
}

int holdBackMillis() {
    return settings().holdBackMs;
}

size_t maxUnreadReplyBytes() {
    return settings().maxUnreadReplyBytes;
}

int callTimeoutMillis() {
    const int set = sCallTimeoutMs.load(std::memory_order_relaxed);
    if (set >= 0) return set;
    return settings().callTimeoutMs;
}

void overrideCallTimeoutMillis(int ms) {
    if (ms > kMaxMillis) ms = static_cast<int>(kMaxMillis);
    sCallTimeoutMs.store(ms < 0 ? -1 : ms, std::memory_order_relaxed);
}

std::string binderDirSetting(bool* isDefault) {
    const Snapshot& s = settings();
    *isDefault = s.binderDirIsDefault;
    return s.binderDir;
}

void rereadSettings() {
    std::lock_guard<std::mutex> lock(sBuildLock);
    buildLocked();
}

}  // namespace host
}  // namespace android
