/*
 * Private to the stand-in: the one seam between the device API and the transports, for what is
 * the process's rather than a reference's: the Binder thread pool, the service manager, the
 * context manager, stopping. One implementation per transport (sockets/SocketTransport.h,
 * driver/DriverTransport.h), chosen once per process by binderDevicePath() (host/Transports.cpp,
 * the one file that knows both); neither transport knows the other.
 */
#ifndef ANDROID_HOST_TRANSPORT_H
#define ANDROID_HOST_TRANSPORT_H

#include <stddef.h>

#include <string>

#include <binder/IBinder.h>
#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/Vector.h>

namespace android {
namespace host {

class Transport {
public:
    // The process's, chosen at the first call for the process's life.
    static Transport& self();

    virtual ~Transport() {}

    // Makes the transport ready now: NO_ERROR, or NO_INIT with |*why| naming what cannot be used.
    virtual status_t open(std::string* why) = 0;

    // ProcessState's and IPCThreadState's pool (see ProcessState.h).
    virtual void startThreadPool() = 0;
    virtual status_t setThreadPoolMaxThreadCount(size_t maxThreads) = 0;
    virtual void joinThreadPool(bool isMain) = 0;
    // IPCThreadState::flushCommands(): what this thread has queued for its peer goes now.
    virtual void flushCommands() = 0;

    // The service manager's work (IServiceManager.h says what each returns). getService() is the
    // device API's, one loop over checkService(): it tries up to |tries| times, |pauseMs| apart,
    // for at most |waitMs|, and gives up at once when mayAppear() says waiting cannot help.
    struct Lookup {
        int tries;
        int pauseMs;
        long long waitMs;
    };
    virtual Lookup lookup() = 0;
    virtual bool mayAppear(const String16& name) = 0;
    virtual sp<IBinder> checkService(const String16& name) = 0;
    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated) = 0;
    virtual Vector<String16> listServices() = 0;
    // The service manager as a binder, or NULL where it is no binder of its own.
    virtual IBinder* serviceManagerBinder() = 0;

    // host::becomeContextManager() and host::shutdownServices() (HostBinder.h).
    virtual status_t becomeContextManager(const sp<IBinder>& object) = 0;
    virtual bool shutDownServices(int graceMs) = 0;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_TRANSPORT_H
