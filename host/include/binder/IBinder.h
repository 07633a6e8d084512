/*
 * Host stand-in for libbinder's IBinder (Android 6.0 API).
 */
#ifndef ANDROID_IBINDER_H
#define ANDROID_IBINDER_H

#include <stdint.h>
#include <sys/types.h>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/Vector.h>

// Packs four characters into a transaction code, as in '_PNG'.
#ifndef B_PACK_CHARS
#define B_PACK_CHARS(c1, c2, c3, c4) (((c1) << 24) | ((c2) << 16) | ((c3) << 8) | (c4))
#endif

namespace android {

// Declares the abstract interface through which callers use a Binder object. Requests go through
// transact() as a code plus a Parcel, with an optional Parcel for the reply, and subclasses supply
// the pure virtual calls. Lifetime is reference counted through RefBase, and death notices arrive
// through a separately counted recipient.
class BBinder;
class BpBinder;
class IInterface;
class Parcel;

class IBinder : public virtual RefBase {
public:
    enum {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,

        // '_' is 0x5f, so this packs to 0x5f504e47, above LAST_CALL_TRANSACTION; the reserved
        // codes therefore cannot collide with an interface's own.
        PING_TRANSACTION = B_PACK_CHARS('_', 'P', 'N', 'G'),
        DUMP_TRANSACTION = B_PACK_CHARS('_', 'D', 'M', 'P'),
        INTERFACE_TRANSACTION = B_PACK_CHARS('_', 'N', 'T', 'F'),
        SYSPROPS_TRANSACTION = B_PACK_CHARS('_', 'S', 'P', 'R'),

        // A bit for the flags argument of transact(), not a code, so sharing the value 1 with
        // FIRST_CALL_TRANSACTION is harmless.
        FLAG_ONEWAY = 0x00000001
    };

    IBinder();

    virtual sp<IInterface> queryLocalInterface(const String16& descriptor);
    virtual const String16& getInterfaceDescriptor() const = 0;

    virtual bool isBinderAlive() const = 0;
    virtual status_t pingBinder() = 0;
    virtual status_t dump(int fd, const Vector<String16>& args) = 0;

    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags = 0) = 0;

    class DeathRecipient : public virtual RefBase {
    public:
        // |who| is weak: promote it and check for NULL before using the object.
        virtual void binderDied(const wp<IBinder>& who) = 0;
    };

    virtual status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = NULL,
                                 uint32_t flags = 0) = 0;
    virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = NULL,
                                   uint32_t flags = 0, wp<DeathRecipient>* outRecipient = NULL) = 0;

    typedef void (*object_cleanup_func)(const void* id, void* obj, void* cleanupCookie);

    virtual void attachObject(const void* objectID, void* object, void* cleanupCookie,
                              object_cleanup_func func) = 0;
    virtual void* findObject(const void* objectID) const = 0;
    virtual void detachObject(const void* objectID) = 0;

    virtual BBinder* localBinder();
    virtual BpBinder* remoteBinder();

protected:
    // Protected so that outside code cannot delete a binder directly; dropping the last strong
    // reference does it.
    virtual ~IBinder();
};

}  // namespace android

#endif  // ANDROID_IBINDER_H
