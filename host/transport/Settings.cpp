#include "Settings.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include <binder/HostBinder.h>

#include "HostLog.h"
#include "WireFormat.h"

namespace android {
namespace host {

namespace {

const long long kMaxMillis = 3600 * 1000;

// What setCallTimeoutMillis() set; -1 leaves it to the environment.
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

}  // namespace

size_t maxTransactionSize() {
    return static_cast<size_t>(
            numberSetting("VSIM_BINDER_MAX_TRANSACTION", kDefaultMaxTransaction, 1, INT32_MAX));
}

int serviceWaitMillis() {
    return static_cast<int>(numberSetting("VSIM_BINDER_WAIT_MS", 5000, 1, kMaxMillis));
}

int frameTimeoutMillis() {
    const char* const name =
            isSet("VSIM_BINDER_FRAME_TIMEOUT_MS") || !isSet("VSIM_BINDER_IO_TIMEOUT_MS")
                    ? "VSIM_BINDER_FRAME_TIMEOUT_MS"
                    : "VSIM_BINDER_IO_TIMEOUT_MS";
    return static_cast<int>(numberSetting(name, 5000, 1, kMaxMillis));
}

int idleTimeoutMillis() {
    return static_cast<int>(
            numberSetting("VSIM_BINDER_IDLE_TIMEOUT_MS", 60000, 1, 24 * kMaxMillis));
}

int maxConnectionsPerUid() {
    return static_cast<int>(numberSetting("VSIM_BINDER_MAX_CONNECTIONS_PER_UID", 64, 1, 1000000));
}

size_t maxUnreadReplyBytes() {
    return static_cast<size_t>(
            numberSetting("VSIM_BINDER_MAX_UNREAD_REPLY_BYTES", 1024 * 1024, 1, INT32_MAX));
}

int callTimeoutMillis() {
    const int set = sCallTimeoutMs.load(std::memory_order_relaxed);
    if (set >= 0) return set;
    return static_cast<int>(numberSetting("VSIM_BINDER_CALL_TIMEOUT_MS", 0, 0, kMaxMillis));
}

void setCallTimeoutMillis(int ms) {
    if (ms > kMaxMillis) ms = static_cast<int>(kMaxMillis);
    sCallTimeoutMs.store(ms < 0 ? -1 : ms, std::memory_order_relaxed);
}

std::string binderDirSetting(bool* isDefault) {
    const char* const configured = getenv("VSIM_BINDER_DIR");
    *isDefault = configured == NULL || configured[0] == '\0';
    if (!*isDefault) return configured;
    const char* const runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != NULL && runtime[0] == '/') return std::string(runtime) + "/vsim-binder";
    return "/tmp/vsim-binder-" + std::to_string(getuid());
}

}  // namespace host
}  // namespace android
