/*
 * Speaks to the service manager as a client through the proxy for handle 0, fetched at first use
 * and then kept. Each request writes the interface token and then its arguments into a new parcel,
 * goes out through call() and waits for the reply. Lookups report failure as NULL, addService() as
 * a status.
 */
#include "DriverServiceManager.h"

#include <unistd.h>

#include <mutex>

#include <binder/Parcel.h>

#include "Driver.h"
#include "api/Transport.h"

namespace android {
namespace host {

const char16_t kServiceManagerDescriptor[] = u"android.os.IServiceManager";

namespace {

// getService()'s tries, a second apart, as API 23's client makes them.
const int kGetServiceTries = 5;

class DriverServiceManager : public IServiceManager {
public:
    virtual sp<IBinder> getService(const String16& name) const {
        for (int n = 0;; ++n) {
            sp<IBinder> service = checkService(name);
            // Tries run from n = 0 to 4 with four sleeps between them, about four seconds: the
            // last result returns without a wait.
            if (service != NULL || n + 1 >= kGetServiceTries) return service;
            sleep(1);
        }
    }

    virtual sp<IBinder> checkService(const String16& name) const {
        Parcel data, reply;
        data.writeInterfaceToken(descriptor());
        data.writeString16(name);
        // A failed call looks like a missing service, so getService() tries again after either.
        if (call(SM_CHECK_SERVICE, data, &reply) != NO_ERROR) return NULL;
        return reply.readStrongBinder();
    }

    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated) {
        if (service == NULL) return BAD_VALUE;
        Parcel data, reply;
        data.writeInterfaceToken(descriptor());
        data.writeString16(name);
        data.writeStrongBinder(service);
        data.writeInt32(allowIsolated ? 1 : 0);
        const status_t err = call(SM_ADD_SERVICE, data, &reply);
        // The transport's error if the call failed, else the manager's own answer from the reply.
        return err == NO_ERROR ? reply.readExceptionCode() : err;
    }

    virtual Vector<String16> listServices() {
        Vector<String16> out;
        for (int32_t n = 0;; ++n) {
            Parcel data, reply;
            data.writeInterfaceToken(descriptor());
            data.writeInt32(n);
            // Any failure ends the list: with three services that is n = 3, but a manager that
            // dies midway leaves a short list too.
            if (call(SM_LIST_SERVICES, data, &reply) != NO_ERROR) break;
            out.push_back(reply.readString16());
        }
        return out;
    }

protected:
    virtual IBinder* onAsBinder() {
        Driver* const d = currentDriver();
        if (d == NULL) return NULL;
        std::lock_guard<std::mutex> guard(mLock);
        // Set once and then kept, so the raw pointer returned stays valid after the lock is
        // released, as long as this object lives.
        if (mRemote == NULL) mRemote = d->proxyFor(0);
        return mRemote.get();
    }

private:
    static const String16& descriptor() {
        static const String16* sDescriptor = new String16(kServiceManagerDescriptor);
        return *sDescriptor;
    }

    status_t call(uint32_t code, const Parcel& data, Parcel* reply) const {
        IBinder* const remote = const_cast<DriverServiceManager*>(this)->onAsBinder();
        if (remote == NULL) return NO_INIT;
        return remote->transact(code, data, reply, 0);
    }

    mutable std::mutex mLock;
    sp<IBinder> mRemote;
};

}  // namespace

IServiceManager* newDriverServiceManager() {
    return new DriverServiceManager;
}

}  // namespace host
}  // namespace android
