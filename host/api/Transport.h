/*
 * Private to the stand-in: which transport this process uses, the one seam between the two.
 * BpBinder, IPCThreadState, ProcessState and the service manager ask here; neither transport
 * knows the other. The kernel's binder driver when a device is named (VSIM_BINDER_DEVICE, or
 * host::setBinderDevice() before the first use), else the sockets.
 */
#ifndef ANDROID_HOST_TRANSPORT_H
#define ANDROID_HOST_TRANSPORT_H

#include <string>

namespace android {
namespace host {

class Driver;

// The device node, or "" for the sockets. Decided at the first call, for the process's life.
const std::string& binderDevicePath();

inline bool usingDriver() {
    return !binderDevicePath().empty();
}

// The driver of this process, opened at the first call; NULL on the sockets or when the device
// cannot be used (logged once, naming it). Never a fall back to the sockets.
Driver* currentDriver();

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_TRANSPORT_H
