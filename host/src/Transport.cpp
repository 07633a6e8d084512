#include "Transport.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>

#include <binder/HostBinder.h>

#include "HostLog.h"
#include "driver/Driver.h"

namespace android {
namespace host {

namespace {

std::mutex sLock;
bool sDecided = false;
std::string* sDevice = new std::string;
// Whether the device's failure was told: by the log, or to a program that asked.
std::atomic<bool> sTold{false};

}  // namespace

const std::string& binderDevicePath() {
    std::lock_guard<std::mutex> guard(sLock);
    if (!sDecided) {
        const char* env = getenv("VSIM_BINDER_DEVICE");
        if (env != NULL) *sDevice = env;
        sDecided = true;
    }
    return *sDevice;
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
    if (sDecided) return;
    *sDevice = path;
    sDecided = true;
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
