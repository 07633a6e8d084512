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

#include "Clock.h"
#include "Transport.h"
#include "driver/DriverServiceManager.h"
#include "transport/BinderDirectory.h"
#include "transport/Server.h"
#include "transport/Settings.h"

namespace android {

namespace {

class HostServiceManager : public IServiceManager {
public:
    // Polls checkService() every 50 ms and looks at the clock only after a failed check, so even a
    // wait of 0 makes one attempt. With a wait of 120 ms the checks fall at about 0, 50, 100 and
    // 150 ms, and the last one gives up.
    virtual sp<IBinder> getService(const String16& name) const {
        const int waitMs = host::serviceWaitMillis();
        const long long start = host::monotonicMillis();
        for (;;) {
            sp<IBinder> service = checkService(name);
            if (service != NULL) return service;
            if (host::monotonicMillis() - start >= waitMs) return NULL;
            usleep(50 * 1000);
        }
    }

    virtual sp<IBinder> checkService(const String16& name) const {
        // A service published by this process is returned as the binder itself, without a socket;
        // other names need a connection that succeeds now, or the answer is NULL.
        sp<IBinder> local = host::Server::self().localService(host::nameOf(name));
        if (local != NULL) return local;
        const std::string path = host::socketPathFor(host::binderDir(false), name);
        if (path.empty()) return NULL;
        const int fd = host::connectTo(path);
        if (fd < 0) return NULL;
        return new BpBinder(path.c_str(), fd);
    }

    // The two empty strings mean different failures: no directory gives PERMISSION_DENIED, no path
    // for this name gives BAD_VALUE. The last argument is ignored.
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
        // A service of this process can appear both in its own table and in the directory.
        // unique() drops only adjacent duplicates, so the sort has to come first.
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
        // The static is a raw pointer, so this extra strong reference keeps the manager alive when
        // the last sp handed to a caller goes away.
        sm->incStrong(&sManager);
        return sm;
    }();
    return sManager;
}

}  // namespace android
