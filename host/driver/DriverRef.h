/*
 * Private to the stand-in: what a BpBinder holds of a handle of the kernel's binder driver. A
 * strong and a weak reference on the handle from its creation until the BpBinder goes, and the
 * death notice while recipients are linked.
 */
#ifndef ANDROID_HOST_DRIVER_REF_H
#define ANDROID_HOST_DRIVER_REF_H

#include <stdint.h>

#include <atomic>
#include <mutex>

#include <binder/BpBinder.h>
#include <binder/IBinder.h>

#include "base/Obituaries.h"
#include "base/RemoteRef.h"

namespace android {
namespace host {

class DriverProcess;

class DriverRef : public RemoteRef {
public:
    DriverRef(DriverProcess* process, uint32_t handle);
    virtual ~DriverRef();

    virtual void attach(BpBinder* owner) { mOwner = owner; }
    virtual int32_t handle() const { return static_cast<int32_t>(mHandle); }
    virtual bool alive() const;
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    virtual status_t linkToDeath(const sp<IBinder::DeathRecipient>& recipient, void* cookie,
                                 uint32_t flags);
    virtual status_t unlinkToDeath(const wp<IBinder::DeathRecipient>& recipient, void* cookie,
                                   uint32_t flags, wp<IBinder::DeathRecipient>* outRecipient);

    // The handle's object died: each recipient linked now is told once.
    void sendObituary(const sp<BpBinder>& who);

private:
    DriverRef(const DriverRef&);
    DriverRef& operator=(const DriverRef&);

    // The device this handle belongs to, or NULL in a child after fork(), where it names nothing
    // (but handle 0, the context manager, which every process reaches through its own device).
    DriverProcess* process() const;

    DriverProcess* const mProcess;
    const uint32_t mHandle;
    BpBinder* mOwner = NULL;

    std::mutex mDeathLock;  // serialises linking and unlinking
    mutable std::mutex mLock;
    // Read on every call by every thread that shares the reference: no lock on the call path.
    std::atomic<bool> mDead{false};
    // The recipients, with the death notice's cookie as their token while the driver is asked.
    Obituaries mObituaries;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DRIVER_REF_H
