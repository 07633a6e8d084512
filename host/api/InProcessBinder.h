/*
 * Private to the stand-in: the in-process path behind host::remoteBinderFor(), a reference to a
 * service of this process that behaves as a remote one. The service sees only copies of the
 * caller's parcels, and the sender's identity; no transport is involved.
 */
#ifndef ANDROID_HOST_IN_PROCESS_BINDER_H
#define ANDROID_HOST_IN_PROCESS_BINDER_H

#include <binder/IBinder.h>

namespace android {
namespace host {

class InProcessBinder : public IBinder {
public:
    explicit InProcessBinder(const sp<IBinder>& service) : mService(service) {}

    virtual const String16& getInterfaceDescriptor() const;
    virtual bool isBinderAlive() const { return true; }
    virtual status_t pingBinder();
    virtual status_t dump(int, const Vector<String16>&) { return NO_ERROR; }

    // Hands the service a copy of the request, runs it with the sender's identity in force, and
    // leaves in the caller's reply (emptied first) exactly what the service wrote.
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);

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

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_IN_PROCESS_BINDER_H
