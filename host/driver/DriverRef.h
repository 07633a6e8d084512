/*
 * Private to the stand-in: what a BpBinder holds of a handle of the kernel's binder driver. A
 * strong and a weak reference on the handle from its creation until the BpBinder goes; the death
 * notice while recipients are linked; the interface descriptor once asked.
 */
#ifndef ANDROID_HOST_DRIVER_REF_H
#define ANDROID_HOST_DRIVER_REF_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <vector>

#include <binder/BpBinder.h>
#include <binder/IBinder.h>
#include <utils/String16.h>

#include "base/Obituaries.h"

namespace android {
namespace host {

class Driver;

class DriverRef {
public:
    DriverRef(Driver* driver, uint32_t handle);
    ~DriverRef();

    // The BpBinder that holds this, once it is made.
    void attach(BpBinder* owner) { mOwner = owner; }

    int32_t handle() const { return static_cast<int32_t>(mHandle); }
    bool alive() const;
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    const String16& descriptor();
    status_t linkToDeath(const sp<IBinder::DeathRecipient>& recipient, void* cookie,
                         uint32_t flags);
    status_t unlinkToDeath(const wp<IBinder::DeathRecipient>& recipient, void* cookie,
                           uint32_t flags, wp<IBinder::DeathRecipient>* outRecipient);
    // The handle's object died: each recipient linked now is told once.
    void sendObituary(const sp<BpBinder>& who);

    void attachObject(const void* id, void* object);
    void* findObject(const void* id) const;
    void detachObject(const void* id);

private:
    DriverRef(const DriverRef&);
    DriverRef& operator=(const DriverRef&);

    // The driver this handle belongs to, or NULL in a child after fork(), where it names nothing
    // (but handle 0, the context manager, which every process reaches).
    Driver* driver() const;

    Driver* const mDriver;
    const uint32_t mHandle;
    BpBinder* mOwner = NULL;

    std::mutex mDeathLock;  // serialises linking and unlinking
    mutable std::mutex mLock;
    bool mDead = false;
    bool mObitsSent = false;
    uint64_t mDeathCookie = 0;  // while the driver is asked for the death notice
    Obituaries mObituaries;
    bool mHaveDescriptor = false;
    String16 mDescriptor;
    std::map<const void*, void*> mObjects;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DRIVER_REF_H
