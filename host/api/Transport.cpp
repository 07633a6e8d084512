#include "api/Transport.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>

#include <binder/HostBinder.h>

#include "base/log/HostLog.h"
#include "driver/Driver.h"

namespace android {
namespace host {

namespace {

std::mutex sLock;  // deciding
// Set once decided, for the process's life: every transaction on the driver asks, without a lock.
std::atomic<const std::string*> sDevice{NULL};
// Whether the device's failure was told: by the log, or to a program that asked.
std::atomic<bool> sTold{false};

// Called with sLock held.
const std::string& decideLocked(const char* path) {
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
    std::lock_guard<std::mutex> guard(sLock);
    return decideLocked(getenv("VSIM_BINDER_DEVICE"));
}

Driver* currentDriver() {
    const std::string& path = binderDevicePath();
    if (path.empty()) return NULL;
    Driver* const d = Driver::self(path);
    if (d == NULL && !sTold.exchange(true)) HB_LOGE("%s", Driver::openError().c_str());
    return d;
}

void setBinderDevice(const std::string& path) {
    std::lock_guard<std::mutex> guard(sLock);
    decideLocked(path.c_str());
}

std::string binderDevice() {
    return binderDevicePath();
}

status_t openBinderDevice(std::string* why) {
    if (!usingDriver()) return NO_ERROR;
    // The program says it, once: the log does not.
    sTold.store(true);
    if (currentDriver() != NULL) return NO_ERROR;
    if (why != NULL) *why = Driver::openError();
    return NO_INIT;
}

status_t becomeContextManager(const sp<IBinder>& object) {
    if (!usingDriver()) return INVALID_OPERATION;
    Driver* const d = currentDriver();
    if (d == NULL) return NO_INIT;
    return d->becomeContextManager(object);
}

}  // namespace host
}  // namespace android
