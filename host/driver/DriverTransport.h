/*
 * Private to the stand-in: the kernel's binder driver as the process's transport, when
 * VSIM_BINDER_DEVICE (or a program's --binder-device) names its device. The pool is the
 * device's (DriverProcess.h), and the service manager is the context manager at handle 0
 * (vsim-servicemanager on the host), spoken to as API 23's client speaks IServiceManager.
 */
#ifndef ANDROID_HOST_DRIVER_TRANSPORT_H
#define ANDROID_HOST_DRIVER_TRANSPORT_H

#include <mutex>

#include "base/Transport.h"

namespace android {
namespace host {

class DriverProcess;

class DriverTransport : public Transport {
public:
    status_t open(std::string* why) override;

    void startThreadPool() override;
    status_t setThreadPoolMaxThreadCount(size_t maxThreads) override;
    void joinThreadPool(bool isMain) override;
    void flushCommands() override;

    Lookup lookup() override;
    bool mayAppear(const String16&) override { return true; }
    sp<IBinder> checkService(const String16& name) override;
    status_t addService(const String16& name, const sp<IBinder>& service,
                        bool allowIsolated) override;
    Vector<String16> listServices() override;
    IBinder* serviceManagerBinder() override;

    status_t becomeContextManager(const sp<IBinder>& object) override;
    // Nothing to stop: a service's name goes when its process ends.
    bool shutDownServices(int) override { return true; }

private:
    status_t callManager(uint32_t code, const Parcel& data, Parcel* reply);

    std::mutex mLock;
    sp<IBinder> mManager;  // handle 0, once asked for
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DRIVER_TRANSPORT_H
