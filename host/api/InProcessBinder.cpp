// The in-process path: remoteBinderFor(), a reference to a service of this process that behaves
// as a remote one. The service sees only copies of the caller's parcels, and the sender's
// identity; no socket is involved.
#include <binder/HostBinder.h>

#include <binder/Parcel.h>

#include "base/CallingContext.h"

namespace android {
namespace host {

namespace {

class InProcessBinder : public IBinder {
public:
    explicit InProcessBinder(const sp<IBinder>& service) : mService(service) {}

    virtual const String16& getInterfaceDescriptor() const {
        return mService->getInterfaceDescriptor();
    }

    virtual bool isBinderAlive() const { return true; }
    virtual status_t pingBinder() {
        Parcel data, reply;
        return transact(PING_TRANSACTION, data, &reply, 0);
    }
    virtual status_t dump(int, const Vector<String16>&) { return NO_ERROR; }

    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
        // Binder objects too: within one process they work as on a device.
        Parcel request;
        status_t err = request.appendFrom(&data, 0, data.dataSize());
        if (err != NO_ERROR) return err;
        request.setDataPosition(0);

        uid_t uid;
        pid_t pid;
        currentSenderIdentity(&uid, &pid);

        // The service writes straight into the caller's reply, emptied first: what the caller
        // reads is exactly what the service wrote, with no second copy. A one-way call gets none.
        Parcel discarded;
        Parcel* answer = &discarded;
        if (reply != NULL && (flags & FLAG_ONEWAY) == 0) {
            reply->setDataSize(0);
            reply->setDataPosition(0);
            answer = reply;
        }
        {
            ScopedCallingContext context(pid, uid);
            err = mService->transact(code, request, answer, flags);
        }
        answer->setDataPosition(0);
        return err;
    }

    virtual status_t linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) {
        return INVALID_OPERATION;
    }
    virtual status_t unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t,
                                   wp<DeathRecipient>*) {
        return INVALID_OPERATION;
    }
    virtual void attachObject(const void*, void*, void*, object_cleanup_func) {}
    virtual void* findObject(const void*) const { return NULL; }
    virtual void detachObject(const void*) {}

private:
    const sp<IBinder> mService;
};

}  // namespace

sp<IBinder> remoteBinderFor(const sp<IBinder>& service) {
    if (service == NULL) return NULL;
    return new InProcessBinder(service);
}

}  // namespace host
}  // namespace android
