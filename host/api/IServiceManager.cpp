// The host's service manager on the sockets: a service is the Unix domain socket named after it
// in the binder directory, so there is no service manager process to start or to lose. On the
// kernel's driver it is the context manager instead (driver/DriverServiceManager.cpp).
#include <binder/IServiceManager.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <binder/BpBinder.h>
#include <binder/HostBinder.h>

#include "api/Transport.h"
#include "base/Clock.h"
#include "base/Settings.h"
#include "driver/DriverServiceManager.h"
#include "sockets/BinderDirectory.h"
#include "sockets/Server.h"

namespace android {

namespace {

// How long checkService() waits for a service to greet.
const int kGreetingWaitMillis = 1000;

class HostServiceManager : public IServiceManager {
public:
    virtual sp<IBinder> getService(const String16& name) const {
        const int waitMs = host::serviceWaitMillis();
        const long long start = host::monotonicMillis();
        for (;;) {
            // A directory that cannot be trusted is refused at once, not after the wait (the log
            // says why); one that is missing may yet be made by the service.
            // So is a name that no service can have, which waiting cannot mend.
            if (host::Server::self().localService(host::nameOf(name)) == NULL) {
                const std::string dir = host::binderDir(false);
                if (dir.empty() || host::socketPathFor(dir, name).empty()) return NULL;
            }
            sp<IBinder> service = checkService(name);
            if (service != NULL) return service;
            if (host::monotonicMillis() - start >= waitMs) return NULL;
            usleep(50 * 1000);
        }
    }

    virtual sp<IBinder> checkService(const String16& name) const {
        sp<IBinder> local = host::Server::self().localService(host::nameOf(name));
        if (local != NULL) return local;
        const std::string path = host::socketPathFor(host::binderDir(false), name);
        if (path.empty()) return NULL;
        // The greeting names the instance that the reference stands for. A service too busy to
        // greet within a moment still gets a reference, whose first call reads the greeting.
        const int callMs = host::callTimeoutMillis();
        host::Opened o;
        const status_t err = host::openConnection(
                path, callMs > 0 && callMs < kGreetingWaitMillis ? callMs : kGreetingWaitMillis,
                &o);
        if (err == NO_ERROR || err == WOULD_BLOCK || (err == TIMED_OUT && o.fd >= 0)) {
            return new BpBinder(path.c_str(), o.fd, err == TIMED_OUT ? 0 : o.instance);
        }
        return NULL;
    }

    virtual status_t addService(const String16& name, const sp<IBinder>& service, bool) {
        if (service == NULL) return BAD_VALUE;
        const std::string dir = host::binderDir(true);
        if (dir.empty()) return PERMISSION_DENIED;
        const std::string path = host::socketPathFor(dir, name);
        if (path.empty()) return BAD_VALUE;
        return host::Server::self().publish(path, host::nameOf(name), service);
    }

    virtual Vector<String16> listServices() {
        std::vector<std::string> names;
        host::Server::self().localServiceNames(&names);
        host::listeningNames(host::binderDir(false), &names);
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        Vector<String16> out;
        for (const std::string& n : names) out.push_back(String16(n.c_str(), n.size()));
        return out;
    }

protected:
    virtual IBinder* onAsBinder() { return NULL; }
};

}  // namespace

namespace host {

std::string binderDirectory() {
    bool isDefault;
    return binderDirSetting(&isDefault);
}

}  // namespace host

sp<IServiceManager> defaultServiceManager() {
    static IServiceManager* sManager = [] {
        IServiceManager* sm =
                host::usingDriver() ? host::newDriverServiceManager() : new HostServiceManager;
        sm->incStrong(&sManager);
        return sm;
    }();
    return sManager;
}

}  // namespace android
