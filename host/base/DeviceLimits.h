/*
 * Private to the stand-in: what a device's binder driver gives every process, as API 23's
 * ProcessState sets it up. Both transports keep to it.
 */
#ifndef ANDROID_HOST_DEVICE_LIMITS_H
#define ANDROID_HOST_DEVICE_LIMITS_H

#include <stddef.h>

namespace android {
namespace host {

// What a process on a device receives into: one buffer of 1 MiB - 8 KiB, shared by every
// transaction to it still being handled (and every reply to it on the way), of which one-way
// transactions may take half. Also the default of VSIM_BINDER_MAX_TRANSACTION; what each
// transaction takes of the buffer (the driver's bookkeeping) makes the largest one 80 bytes less.
const size_t kReceiveBufferSize = 1024 * 1024 - 8 * 1024;
const size_t kDefaultMaxTransaction = kReceiveBufferSize;

// The Binder threads a pool may have until the process says otherwise.
const size_t kDefaultMaxThreads = 15;

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DEVICE_LIMITS_H
