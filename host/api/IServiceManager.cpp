// The service manager and the permission checks. The transport does the work (base/Transport.h):
// on the sockets a service is the socket named after it in the binder directory, on the kernel's
// driver the context manager at handle 0 keeps the names. getService() is one loop over either.
#include <binder/IServiceManager.h>

#include <unistd.h>

#include <binder/IPCThreadState.h>

#include "base/Clock.h"
#include "base/PermissionPolicy.h"
#include "base/Transport.h"

namespace android {

namespace {

class ServiceManager : public IServiceManager {
public:
    virtual sp<IBinder> getService(const String16& name) const {
        host::Transport& transport = host::Transport::self();
        const host::Transport::Lookup lookup = transport.lookup();
        const long long start = host::monotonicMillis();
        for (int tries = 1;; ++tries) {
            if (!transport.mayAppear(name)) return NULL;
            sp<IBinder> service = transport.checkService(name);
            if (service != NULL) return service;
            if (tries >= lookup.tries || host::monotonicMillis() - start >= lookup.waitMs) {
                return NULL;
            }
            usleep(static_cast<useconds_t>(lookup.pauseMs) * 1000);
        }
    }

    virtual sp<IBinder> checkService(const String16& name) const {
        return host::Transport::self().checkService(name);
    }

    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated) {
        return host::Transport::self().addService(name, service, allowIsolated);
    }

    virtual Vector<String16> listServices() { return host::Transport::self().listServices(); }

protected:
    virtual IBinder* onAsBinder() { return host::Transport::self().serviceManagerBinder(); }
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
    static IServiceManager* sManager = [] {
        IServiceManager* sm = new ServiceManager;
        sm->incStrong(&sManager);
        return sm;
    }();
    return sManager;
}

bool checkPermission(const String16& permission, pid_t, uid_t uid) {
    return host::policyGrants(permission, uid);
}

bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid) {
    IPCThreadState* const state = IPCThreadState::self();
    const pid_t pid = state->getCallingPid();
    const uid_t uid = state->getCallingUid();
    if (outPid != NULL) *outPid = pid;
    if (outUid != NULL) *outUid = static_cast<int32_t>(uid);
    return checkPermission(permission, pid, uid);
}

bool checkCallingPermission(const String16& permission) {
    return checkCallingPermission(permission, NULL, NULL);
}

}  // namespace android
