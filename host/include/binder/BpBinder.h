/*
 * Host stand-in for libbinder's BpBinder: a reference to a binder of another process.
 *
 * On the host it reaches the service through its Unix domain socket, or, where the process uses
 * the kernel's binder driver, through a handle of the driver: a remote end of the transport's
 * own, to which it hands every call. The service manager and the parcels make these; a program
 * does not construct one itself.
 */
#ifndef ANDROID_BPBINDER_H
#define ANDROID_BPBINDER_H

#include <stdint.h>

#include <binder/IBinder.h>

namespace android {

namespace host {
class RemoteRef;
}

class BpBinder : public IBinder {
public:
    // Host only: a reference through |remote|, a remote end of one of the transports, which it
    // takes over.
    explicit BpBinder(host::RemoteRef* remote);

    // The driver's handle; -1 for a reference over a socket.
    int32_t handle() const;

    virtual const String16& getInterfaceDescriptor() const;
    virtual bool isBinderAlive() const;
    virtual status_t pingBinder();
    virtual status_t dump(int fd, const Vector<String16>& args);

    // Sends the request and waits for the reply. DEAD_OBJECT once the service is gone (and from
    // then on), FAILED_TRANSACTION for a request or reply above the size limit.
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);

    // Death notifications: each linked recipient's binderDied() runs once when the service's
    // process ends or closes its socket (on a pool thread once this process runs a pool, else on
    // the stand-in's one watcher thread). The reference keeps only a weak one to the recipient.
    // DEAD_OBJECT once the service is known gone (unlinking: once the recipients were told);
    // unlinking one not linked gives NAME_NOT_FOUND.
    virtual status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = NULL,
                                 uint32_t flags = 0);
    virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = NULL,
                                   uint32_t flags = 0, wp<DeathRecipient>* outRecipient = NULL);

    virtual void attachObject(const void* objectID, void* object, void* cleanupCookie,
                              object_cleanup_func func);
    virtual void* findObject(const void* objectID) const;
    virtual void detachObject(const void* objectID);

    virtual BpBinder* remoteBinder();

protected:
    virtual ~BpBinder();

private:
    BpBinder(const BpBinder&);
    BpBinder& operator=(const BpBinder&);

    host::RemoteRef* const mRemote;

    // What is the same over either transport: the descriptor once asked, the attached objects.
    struct Cache;
    Cache* const mCache;
};

}  // namespace android

#endif  // ANDROID_BPBINDER_H
