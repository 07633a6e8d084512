/*
 * Host stand-in for libbinder's BBinder and BpRefBase (Android 6.0 API).
 */
#ifndef ANDROID_BINDER_H
#define ANDROID_BINDER_H

#include <binder/IBinder.h>

namespace android {

// An object served by this process. ParcelObjects::flatten() names it to the driver by its own
// address and that of its weak references, so its address is its identity there.
class BBinder : public IBinder {
public:
    BBinder();

    virtual const String16& getInterfaceDescriptor() const;
    virtual bool isBinderAlive() const;
    virtual status_t pingBinder();
    virtual status_t dump(int fd, const Vector<String16>& args);

    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);

    virtual status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = NULL,
                                 uint32_t flags = 0);
    virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = NULL,
                                   uint32_t flags = 0, wp<DeathRecipient>* outRecipient = NULL);

    virtual void attachObject(const void* objectID, void* object, void* cleanupCookie,
                              object_cleanup_func func);
    virtual void* findObject(const void* objectID) const;
    virtual void detachObject(const void* objectID);

    virtual BBinder* localBinder();

protected:
    // Protected, so that holders cannot delete it and leave that to the reference count.
    virtual ~BBinder();

    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);

private:
    BBinder(const BBinder& o);
    BBinder& operator=(const BBinder& o);

    // Only declared here, so the table's layout can change without touching this header.
    class ObjectTable;
    ObjectTable* mObjects;
};

class BpRefBase : public virtual RefBase {
protected:
    BpRefBase(const sp<IBinder>& o);
    virtual ~BpRefBase();

    inline IBinder* remote() { return mRemote; }
    // A const proxy still gets a non-const IBinder, so its const methods can transact.
    inline IBinder* remote() const { return mRemote; }

private:
    BpRefBase(const BpRefBase& o);
    BpRefBase& operator=(const BpRefBase& o);

    // Fixed at construction; a plain pointer that takes no reference by itself.
    IBinder* const mRemote;
};

}  // namespace android

#endif  // ANDROID_BINDER_H
