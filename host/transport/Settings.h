/*
 * Private to the stand-in: the settings of its socket transport. Every environment variable the
 * stand-in reads is read here, at every use, so that a test can change one between calls. A
 * value that is not usable is logged and the default taken.
 */
#ifndef ANDROID_HOST_SETTINGS_H
#define ANDROID_HOST_SETTINGS_H

#include <stddef.h>

#include <string>

namespace android {
namespace host {

// VSIM_BINDER_MAX_TRANSACTION: the largest request or reply, in bytes, that this process sends
// or takes; kDefaultMaxTransaction unless set.
size_t maxTransactionSize();

// VSIM_BINDER_WAIT_MS: how long getService() waits for a service to appear, default 5000.
int serviceWaitMillis();

// VSIM_BINDER_IO_TIMEOUT_MS: how long a service waits for the rest of a frame that has begun, or
// for a client to take its reply, before it drops the connection; default 10000.
int ioTimeoutMillis();

// VSIM_BINDER_DIR: the directory of the services' sockets. Unset or empty, the per-user default
// ($XDG_RUNTIME_DIR/vsim-binder, else /tmp/vsim-binder-<uid>), and |*isDefault| is true.
std::string binderDirSetting(bool* isDefault);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_SETTINGS_H
