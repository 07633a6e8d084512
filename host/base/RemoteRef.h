/*
 * Private to the stand-in: what a BpBinder holds of its remote end, one implementation per
 * transport (sockets/SocketRef.h, driver/DriverRef.h). BpBinder dispatches every call to it, and
 * keeps itself what is the same over either: the interface descriptor once asked, the attached
 * objects.
 */
#ifndef ANDROID_HOST_REMOTE_REF_H
#define ANDROID_HOST_REMOTE_REF_H

#include <stdint.h>

#include <binder/IBinder.h>
#include <utils/Errors.h>

namespace android {

class BpBinder;

namespace host {

class RemoteRef {
public:
    virtual ~RemoteRef() {}

    // Once, by the BpBinder that takes this over, as it is made: the binder that death notices
    // name.
    virtual void attach(BpBinder* owner) = 0;

    // The driver's handle; -1 where there is none.
    virtual int32_t handle() const = 0;
    // False once the remote end is known gone.
    virtual bool alive() const = 0;

    // As BpBinder's, whose header says what they return.
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) = 0;
    virtual status_t linkToDeath(const sp<IBinder::DeathRecipient>& recipient, void* cookie,
                                 uint32_t flags) = 0;
    virtual status_t unlinkToDeath(const wp<IBinder::DeathRecipient>& recipient, void* cookie,
                                   uint32_t flags, wp<IBinder::DeathRecipient>* outRecipient) = 0;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_REMOTE_REF_H
