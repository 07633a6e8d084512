#include "Settings.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "HostLog.h"
#include "WireFormat.h"

namespace android {
namespace host {

namespace {

// A positive decimal setting, or |fallback| (logged when the value is unusable).
long long numberSetting(const char* name, long long fallback, long long max) {
    const char* const value = getenv(name);
    if (value == NULL || value[0] == '\0') return fallback;
    char* end = NULL;
    errno = 0;
    const long long n = strtoll(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || n <= 0 || n > max) {
        HB_LOGW("%s=\"%s\" is not a number from 1 to %lld; using %lld", name, value, max, fallback);
        return fallback;
    }
    return n;
}

}  // namespace

size_t maxTransactionSize() {
    return static_cast<size_t>(
            numberSetting("VSIM_BINDER_MAX_TRANSACTION", kDefaultMaxTransaction, INT32_MAX));
}

int serviceWaitMillis() {
    return static_cast<int>(numberSetting("VSIM_BINDER_WAIT_MS", 5000, 3600 * 1000));
}

int ioTimeoutMillis() {
    return static_cast<int>(numberSetting("VSIM_BINDER_IO_TIMEOUT_MS", 10000, 3600 * 1000));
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
