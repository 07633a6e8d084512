/*
 * Host-only hooks of the Binder stand-in. Nothing here exists on a device: tests and host tools
 * use it to stand in for the kernel driver, the sender's credentials and the permission policy.
 * (Defined in host/api/HostBinder.cpp, each by the room of the stand-in whose job it is.)
 */
#ifndef ANDROID_HOST_BINDER_H
#define ANDROID_HOST_BINDER_H

#include <sys/types.h>

#include <string>

#include <binder/IBinder.h>
#include <utils/Errors.h>

namespace android {
namespace host {

// A binder that behaves as a remote reference to |service|, an object of this process.
// queryLocalInterface() and localBinder() give NULL, so asInterface() makes a proxy.
// transact() hands the service a copy of the request, runs it with the sender's identity in
// force for IPCThreadState, and leaves in the caller's reply (emptied first) exactly what the
// service wrote, rewound to its start.
sp<IBinder> remoteBinderFor(const sp<IBinder>& service);

// While an instance lives, the transactions this thread sends through a remoteBinderFor()
// reference carry |uid| and |pid| as their sender; without one they carry the process's own.
// Instances nest. Nothing else changes: IPCThreadState on this thread still reports its own
// caller, and a transaction to another process (a BpBinder from the service manager) carries
// the credentials the kernel gives its socket, whatever is in force here.
class CallingIdentity {
public:
    CallingIdentity(uid_t uid, pid_t pid);
    ~CallingIdentity();

private:
    CallingIdentity(const CallingIdentity&);
    CallingIdentity& operator=(const CallingIdentity&);

    uid_t mPrevUid;
    pid_t mPrevPid;
    bool mPrevSet;
};

// The policy behind checkCallingPermission(): nothing is granted until granted here.
void grantPermission(const String16& permission, uid_t uid);
void revokePermission(const String16& permission, uid_t uid);

// The directory of the services' sockets that the service manager uses now: VSIM_BINDER_DIR, or
// the per-user default when that is unset. For tools that name it in their messages; whether it
// can be used is decided when a service is published or looked up.
std::string binderDirectory();

// The process's log, which stands in for logcat: liblog's lines go to stderr, one each, as
// "TAG P MM-DD HH:MM:SS PID TID MESSAGE", filtered by logcat's filter spec ("TAG:P ...", P one
// of v d i w e f s, '*' for every other tag; info and above by default). The spec comes from
// ANDROID_LOG_TAGS when the stand-in loads; an invalid one is ignored, and warned about once,
// just before the first line logged (or at flushLog() or exit, if they come first).
// Lines below fatal of one kind (tag, priority, and message with its numbers masked) pass 5 a
// second; the rest are one line a second, "... N similar lines: MESSAGE". Lines that stderr
// does not take in time are dropped, and counted in a line "N lines dropped: ...".
// A logger installed later with __android_log_set_logger() replaces all of this.

// Replaces the filter with |spec|, for instance "*:d" or "*:s"; BAD_VALUE, and the filter
// unchanged, when it is not a filter spec. Called before the first line, it also takes back the
// warning on an invalid ANDROID_LOG_TAGS, which is then never shown.
status_t setLogFilter(const char* spec);

// Whether a line of |priority| (an android_LogPriority) under |tag| shows with the filter in
// force, for a tool whose message would point at a line of the log.
bool logShows(const char* tag, int priority);

// While on, a run of identical lines shows as its first and then "... N identical lines", as a
// device's log daemon writes it: when a different line comes, after a few seconds, or at exit.
// Off unless set.
void setLogRepeatsCollapsed(bool collapse);

// Lines are written to stderr by a thread of the log's own, so that no thread that logs waits
// for stderr. This writes every count still pending (of identical and of similar lines) and
// waits until every line logged before is on stderr, or until stderr has taken nothing for a
// few seconds; true in the first case. For tests that read their own stderr, and for programs
// that write to stderr themselves and want their output after the log's.
bool flushLog();

// How long a call from this process to a service of another waits for its reply, connecting
// included, in milliseconds, from now on: 0 waits for ever, as a device does; a negative value
// leaves it to VSIM_BINDER_CALL_TIMEOUT_MS again. A call whose reply does not come in time
// returns TIMED_OUT, and its connection is closed.
void setCallTimeoutMillis(int ms);

// Re-reads the VSIM_BINDER_* settings (and XDG_RUNTIME_DIR) from the environment; for tests and
// tools that change them after this process's first call, or in a child made by fork() that
// should not keep its parent's. Without it they are read once, at the first use. A thread that
// is reading the old settings meanwhile stays safe; each use after this sees the new ones.
void reloadSettings();

// Stops serving what this process published: nothing new is accepted, the sockets are removed,
// and the transactions under way get up to |graceMs| to finish and send their replies. True when
// all of them did. Call it from a thread, not from a signal handler.
bool shutdownServices(int graceMs);

// The kernel's binder driver. When VSIM_BINDER_DEVICE names its device node (/dev/binder, say),
// this process's transactions to other processes go through the driver instead of the sockets;
// the service manager is then the device's context manager (vsim-servicemanager). Decided at
// the process's first binder call, for its life.

// Names the device to use, over VSIM_BINDER_DEVICE (for a program's --binder-device); "" keeps
// the sockets. Only before the first binder call; later it changes nothing.
void setBinderDevice(const std::string& path);

// The device this process uses, or "" on the sockets.
std::string binderDevice();

// Opens the device now: NO_ERROR, also on the sockets; NO_INIT when it cannot be used, with
// |*why| saying why and naming it. A process whose device cannot be used never falls back to the
// sockets: its calls to other processes fail.
status_t openBinderDevice(std::string* why);

// Makes this process the device's context manager: every transaction to handle 0 goes to
// |object|, served by the process's Binder threads. INVALID_OPERATION on the sockets, NO_INIT
// when the device cannot be used, -EBUSY while another process is the context manager.
status_t becomeContextManager(const sp<IBinder>& object);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_BINDER_H
