/*
 * Host stand-in for libbinder's IServiceManager.h (Android 6.0 API): the service manager and the
 * permission checks.
 *
 * On the host's sockets there is no service manager process: a service published under NAME
 * listens on the Unix domain socket NAME in the directory that VSIM_BINDER_DIR names (see
 * docs/host-transport.md), and a client finds it there. On the kernel's binder driver
 * (VSIM_BINDER_DEVICE) the service manager is the context manager at handle 0, vsim-servicemanager,
 * spoken to as a device's: the statuses below are then what it returns (PERMISSION_DENIED for a
 * name it refuses), and getService() tries five times a second apart.
 */
#ifndef ANDROID_ISERVICE_MANAGER_H
#define ANDROID_ISERVICE_MANAGER_H

#include <stdint.h>
#include <sys/types.h>

#include <binder/IInterface.h>
#include <utils/String16.h>
#include <utils/Vector.h>

namespace android {

class IServiceManager : public IInterface {
public:
    // The service published under |name|, waiting a bounded time (VSIM_BINDER_WAIT_MS) for it
    // to appear. NULL when it did not.
    virtual sp<IBinder> getService(const String16& name) const = 0;

    // The service published under |name|, or NULL at once when there is none.
    virtual sp<IBinder> checkService(const String16& name) const = 0;

    // Publishes |service| under |name|: it listens on the socket |name| in the binder directory,
    // and the process's Binder threads serve it once the pool runs. |allowIsolated| is ignored.
    //   NO_ERROR
    //   BAD_VALUE          |service| is NULL, or |name| cannot name a socket (empty, "." or "..",
    //                      holding '/' or a NUL, or too long)
    //   PERMISSION_DENIED  the binder directory cannot be made or used (not a directory; the
    //                      default one not this user's alone)
    //   ALREADY_EXISTS     this process published |name| already, a running service holds it,
    //                      or something other than a socket is in its place
    //   -errno             the socket cannot be made, bound or listened on (-EMFILE, -EACCES...)
    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated = false) = 0;

    // The names under which services can be reached now.
    virtual Vector<String16> listServices() = 0;
};

sp<IServiceManager> defaultServiceManager();

bool checkCallingPermission(const String16& permission);
bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid);
bool checkPermission(const String16& permission, pid_t pid, uid_t uid);

}  // namespace android

#endif  // ANDROID_ISERVICE_MANAGER_H
