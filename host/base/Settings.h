/*
 * Private to the stand-in: its settings. Every environment variable the stand-in reads is read
 * here, all of them together at the first use in the process, into one snapshot that stays as it
 * is: the hot path loads a pointer and reads a field. A value that is not usable is logged (once
 * per reading) and the default taken. A test or a tool that changes one after the first use
 * calls rereadSettings() (host::reloadSettings()); a child made by fork() keeps its parent's
 * snapshot, one started by exec() reads its own environment.
 *
 * The device and the call timeout concern both transports; the service wait, the binder
 * directory and the rest concern the sockets only (the driver has bounds of its own).
 */
#ifndef ANDROID_HOST_SETTINGS_H
#define ANDROID_HOST_SETTINGS_H

#include <stddef.h>

#include <string>

namespace android {
namespace host {

// VSIM_BINDER_DEVICE, or the device chooseBinderDevice() named before: the kernel binder
// driver's device node that this process uses, "" for the sockets. Decided at the first call,
// for the process's life: rereadSettings() does not change it.
const std::string& binderDevicePath();
// Names the device over VSIM_BINDER_DEVICE ("" keeps the sockets); only before the first
// binderDevicePath(), after which it changes nothing.
void chooseBinderDevice(const std::string& path);

// VSIM_BINDER_MAX_TRANSACTION: the largest request or reply, in bytes, that this process sends
// or takes; kDefaultMaxTransaction (the whole receive buffer) unless set.
size_t maxTransactionSize();

// VSIM_BINDER_WAIT_MS: how long getService() waits for a service to appear, default 5000.
int serviceWaitMillis();

// VSIM_BINDER_FRAME_TIMEOUT_MS (VSIM_BINDER_IO_TIMEOUT_MS, its old name, when it is unset): how
// long a whole frame may take to arrive from its first byte, and a whole reply to leave, before
// the service drops the connection; default 5000.
int frameTimeoutMillis();

// VSIM_BINDER_IDLE_TIMEOUT_MS: how long a service keeps a connection that carries nothing;
// default 60000.
int idleTimeoutMillis();

// VSIM_BINDER_MAX_CONNECTIONS_PER_UID: how many connections of one uid a service holds at once;
// default 64.
int maxConnectionsPerUid();

// VSIM_BINDER_HOLD_BACK_MS: how long a service first holds back a uid granted nothing whose
// connection it hung up for cause, turning its new connections away; each repeat doubles it.
// 0 holds nobody back; default 100.
int holdBackMillis();

// VSIM_BINDER_MAX_UNREAD_REPLY_BYTES: how many bytes of replies a service keeps for a client
// that does not read them, beyond what its socket holds, before it drops the connection; default
// 1048576.
size_t maxUnreadReplyBytes();

// How long a client waits for the reply to a call, in milliseconds; 0 waits for ever (the
// default, as a device does). What overrideCallTimeoutMillis() set, else
// VSIM_BINDER_CALL_TIMEOUT_MS.
int callTimeoutMillis();
// From now on, over the environment; a negative |ms| gives the choice back to it.
void overrideCallTimeoutMillis(int ms);

// VSIM_BINDER_DIR: the directory of the services' sockets, a relative one taken from the working
// directory when the settings are read. Unset or empty, the per-user default
// ($XDG_RUNTIME_DIR/vsim-binder, else /tmp/vsim-binder-<uid>), and |*isDefault| is true.
std::string binderDirSetting(bool* isDefault);

// Reads the environment again into a new snapshot, which every use after this sees.
void rereadSettings();

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_SETTINGS_H
