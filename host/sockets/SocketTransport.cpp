#include "SocketTransport.h"

#include <limits.h>

#include <algorithm>
#include <string>
#include <vector>

#include <binder/BpBinder.h>

#include "BinderDirectory.h"
#include "DeathWatch.h"
#include "Server.h"
#include "SocketRef.h"
#include "base/BinderThreads.h"
#include "base/Settings.h"

namespace android {
namespace host {

namespace {

// How long checkService() waits for a service to greet.
const int kGreetingWaitMillis = 1000;
// getService()'s pause between looks.
const int kLookupPauseMillis = 50;

}  // namespace

// Called with mPoolLock held.
void SocketTransport::growPoolLocked(size_t target) {
    while (mStarted < target) {
        spawnBinderThread([] { Server::self().serve(); });
        ++mStarted;
    }
}

void SocketTransport::startThreadPool() {
    std::lock_guard<std::mutex> guard(mPoolLock);
    if (mPoolStarted) return;
    mPoolStarted = true;
    DeathWatch::self().poolStarted();
    // As on a device, the pool has its first thread even when the count is 0.
    growPoolLocked(mMaxThreads > 0 ? mMaxThreads : 1);
}

status_t SocketTransport::setThreadPoolMaxThreadCount(size_t maxThreads) {
    std::lock_guard<std::mutex> guard(mPoolLock);
    mMaxThreads = maxThreads;
    if (mPoolStarted) growPoolLocked(maxThreads);
    return NO_ERROR;
}

void SocketTransport::joinThreadPool(bool) {
    DeathWatch::self().poolStarted();
    Server::self().serve();
}

// A call timeout bounds the wait for the service too: a client that gives its calls a bound
// does not wait longer than that for the service to appear.
Transport::Lookup SocketTransport::lookup() {
    const int callMs = callTimeoutMillis();
    const int waitMs = serviceWaitMillis();
    return Lookup{INT_MAX, kLookupPauseMillis, callMs > 0 && callMs < waitMs ? callMs : waitMs};
}

// A directory that cannot be trusted is refused at once, not after the wait (the log says why);
// one that is missing may yet be made by the service. So is a name that no service can have,
// which waiting cannot mend.
bool SocketTransport::mayAppear(const String16& name) {
    if (Server::self().localService(nameOf(name)) != NULL) return true;
    const std::string dir = binderDir(false);
    return !dir.empty() && !socketPathFor(dir, name).empty();
}

sp<IBinder> SocketTransport::checkService(const String16& name) {
    sp<IBinder> local = Server::self().localService(nameOf(name));
    if (local != NULL) return local;
    const std::string path = socketPathFor(binderDir(false), name);
    if (path.empty()) return NULL;
    // The greeting names the instance that the reference stands for. A service too busy to greet
    // within a moment still gets a reference, whose first call reads the greeting.
    const int callMs = callTimeoutMillis();
    Opened o;
    const status_t err = openConnection(
            path, callMs > 0 && callMs < kGreetingWaitMillis ? callMs : kGreetingWaitMillis, &o);
    if (err == NO_ERROR || err == WOULD_BLOCK || (err == TIMED_OUT && o.fd >= 0)) {
        return new BpBinder(new SocketRef(path, o.fd, err == TIMED_OUT ? 0 : o.instance));
    }
    return NULL;
}

status_t SocketTransport::addService(const String16& name, const sp<IBinder>& service, bool) {
    if (service == NULL) return BAD_VALUE;
    const std::string dir = binderDir(true);
    if (dir.empty()) return PERMISSION_DENIED;
    const std::string path = socketPathFor(dir, name);
    if (path.empty()) return BAD_VALUE;
    return Server::self().publish(path, nameOf(name), service);
}

Vector<String16> SocketTransport::listServices() {
    std::vector<std::string> names;
    Server::self().localServiceNames(&names);
    listeningNames(binderDir(false), &names);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    Vector<String16> out;
    for (const std::string& n : names) out.push_back(String16(n.c_str(), n.size()));
    return out;
}

bool SocketTransport::shutDownServices(int graceMs) {
    return Server::self().shutDown(graceMs);
}

}  // namespace host
}  // namespace android
