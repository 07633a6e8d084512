#include "DriverTransport.h"

#include <limits.h>

#include <binder/Parcel.h>

#include "DriverProcess.h"
#include "DriverThread.h"

namespace android {
namespace host {

namespace {

// API 23's IServiceManager, as its clients send it.
const char16_t kDescriptor[] = u"android.os.IServiceManager";
enum {
    GET_SERVICE = IBinder::FIRST_CALL_TRANSACTION,
    CHECK_SERVICE,
    ADD_SERVICE,
    LIST_SERVICES,
};

// getService()'s tries, a second apart, as API 23's client makes them.
const int kGetServiceTries = 5;
const int kGetServicePauseMillis = 1000;

const String16& descriptor() {
    static const String16* sDescriptor = new String16(kDescriptor);
    return *sDescriptor;
}

}  // namespace

status_t DriverTransport::open(std::string* why) {
    return DriverProcess::self(why) != NULL ? NO_ERROR : NO_INIT;
}

void DriverTransport::startThreadPool() {
    DriverProcess* const d = DriverProcess::self();
    if (d != NULL) d->startThreadPool();
}

status_t DriverTransport::setThreadPoolMaxThreadCount(size_t maxThreads) {
    DriverProcess* const d = DriverProcess::self();
    return d != NULL ? d->setMaxThreads(maxThreads) : NO_INIT;
}

void DriverTransport::joinThreadPool(bool isMain) {
    DriverProcess* const d = DriverProcess::self();
    if (d != NULL) d->joinThreadPool(isMain);
}

void DriverTransport::flushCommands() {
    DriverProcess* const d = DriverProcess::opened();
    if (d != NULL) d->thread().flushCommands();
}

Transport::Lookup DriverTransport::lookup() {
    return Lookup{kGetServiceTries, kGetServicePauseMillis, LLONG_MAX};
}

sp<IBinder> DriverTransport::checkService(const String16& name) {
    Parcel data, reply;
    data.writeInterfaceToken(descriptor());
    data.writeString16(name);
    if (callManager(CHECK_SERVICE, data, &reply) != NO_ERROR) return NULL;
    return reply.readStrongBinder();
}

status_t DriverTransport::addService(const String16& name, const sp<IBinder>& service,
                                     bool allowIsolated) {
    if (service == NULL) return BAD_VALUE;
    Parcel data, reply;
    data.writeInterfaceToken(descriptor());
    data.writeString16(name);
    data.writeStrongBinder(service);
    data.writeInt32(allowIsolated ? 1 : 0);
    const status_t err = callManager(ADD_SERVICE, data, &reply);
    return err == NO_ERROR ? reply.readExceptionCode() : err;
}

Vector<String16> DriverTransport::listServices() {
    Vector<String16> out;
    for (int32_t n = 0;; ++n) {
        Parcel data, reply;
        data.writeInterfaceToken(descriptor());
        data.writeInt32(n);
        if (callManager(LIST_SERVICES, data, &reply) != NO_ERROR) break;
        out.push_back(reply.readString16());
    }
    return out;
}

IBinder* DriverTransport::serviceManagerBinder() {
    DriverProcess* const d = DriverProcess::self();
    if (d == NULL) return NULL;
    std::lock_guard<std::mutex> guard(mLock);
    if (mManager == NULL) mManager = d->proxyFor(0);
    return mManager.get();
}

status_t DriverTransport::callManager(uint32_t code, const Parcel& data, Parcel* reply) {
    IBinder* const manager = serviceManagerBinder();
    if (manager == NULL) return NO_INIT;
    return manager->transact(code, data, reply, 0);
}

status_t DriverTransport::becomeContextManager(const sp<IBinder>& object) {
    DriverProcess* const d = DriverProcess::self();
    if (d == NULL) return NO_INIT;
    return d->becomeContextManager(object);
}

}  // namespace host
}  // namespace android
