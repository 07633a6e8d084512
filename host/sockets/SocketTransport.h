/*
 * Private to the stand-in: the socket transport as the process's transport, the default. A
 * service is the Unix domain socket named after it in the binder directory (BinderDirectory.h),
 * so there is no service manager process to start or to lose; the pool's threads serve what
 * the server (Server.h) hands them: the services this process published, and the death notices
 * of the binders it links to (DeathWatch.h).
 */
#ifndef ANDROID_HOST_SOCKET_TRANSPORT_H
#define ANDROID_HOST_SOCKET_TRANSPORT_H

#include <mutex>

#include "base/DeviceLimits.h"
#include "base/Transport.h"

namespace android {
namespace host {

class SocketTransport : public Transport {
public:
    status_t open(std::string*) override { return NO_ERROR; }

    // The whole count at once (at least one, as on a device).
    void startThreadPool() override;
    status_t setThreadPoolMaxThreadCount(size_t maxThreads) override;
    void joinThreadPool(bool isMain) override;
    // A call's connection is done with when the call returns: nothing waits to be sent.
    void flushCommands() override {}

    // Every 50 ms, for VSIM_BINDER_WAIT_MS.
    Lookup lookup() override;
    bool mayAppear(const String16& name) override;
    sp<IBinder> checkService(const String16& name) override;
    status_t addService(const String16& name, const sp<IBinder>& service,
                        bool allowIsolated) override;
    Vector<String16> listServices() override;
    IBinder* serviceManagerBinder() override { return NULL; }

    status_t becomeContextManager(const sp<IBinder>&) override { return INVALID_OPERATION; }
    bool shutDownServices(int graceMs) override;

private:
    void growPoolLocked(size_t target);

    std::mutex mPoolLock;
    bool mPoolStarted = false;
    size_t mMaxThreads = kDefaultMaxThreads;
    size_t mStarted = 0;  // threads the pool has started
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_SOCKET_TRANSPORT_H
