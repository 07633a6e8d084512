/*
 * Host stand-in for libbinder's BpBinder: a reference to a binder of another process.
 *
 * On the host it reaches the service through its Unix domain socket, or, where the process uses
 * the kernel's binder driver, through a handle of the driver. The service manager and the parcels
 * make these; a program does not construct one itself.
 */
#ifndef ANDROID_BPBINDER_H
#define ANDROID_BPBINDER_H

#include <stdint.h>

#include <binder/IBinder.h>

namespace android {

namespace host {
class DriverRef;
}

class BpBinder : public IBinder {
public:
    // Host only: a reference to the service listening at |socketPath|. |connectedFd|, when not
    // -1, is a connection to it that the reference takes over. |instance|, when not 0, is the
    // service instance that greeted that connection (or turned it away), which the reference
    // names from then on; otherwise the first instance it meets.
    BpBinder(const char* socketPath, int connectedFd = -1, uint64_t instance = 0);
    // Host only: a reference through the kernel's binder driver, which it takes over.
    explicit BpBinder(host::DriverRef* ref);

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

    class State;
    // One of the two transports: the socket's state, or the driver's reference.
    State* const mState;
    host::DriverRef* const mDriver;
};

}  // namespace android

#endif  // ANDROID_BPBINDER_H
