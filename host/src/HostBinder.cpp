#include <binder/HostBinder.h>

#include <unistd.h>

#include <binder/Parcel.h>

#include "CallingContext.h"

namespace android {
namespace host {

namespace {

struct SenderIdentity {
    bool set;
    uid_t uid;
    pid_t pid;
};

SenderIdentity& threadSender() {
    // Initial-exec: the stand-in is linked, never dlopen()ed, so its thread data can sit in the
    // static TLS block and be reached without a __tls_get_addr() call per transaction.
    static thread_local SenderIdentity sSender
            __attribute__((tls_model("initial-exec"))) = {false, 0, 0};
    return sSender;
}

// A reference to a service of this process that behaves as a remote one: the service sees only
// copies of the caller's parcels, and the sender's identity.
class LoopbackBinder : public IBinder {
public:
    explicit LoopbackBinder(const sp<IBinder>& service) : mService(service) {}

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

void currentSenderIdentity(uid_t* uid, pid_t* pid) {
    const SenderIdentity& sender = threadSender();
    if (!sender.set) {
        processIdentity(uid, pid);
        return;
    }
    *uid = sender.uid;
    *pid = sender.pid;
}

sp<IBinder> remoteBinderFor(const sp<IBinder>& service) {
    if (service == NULL) return NULL;
    return new LoopbackBinder(service);
}

CallingIdentity::CallingIdentity(uid_t uid, pid_t pid) {
    SenderIdentity& sender = threadSender();
    mPrevSet = sender.set;
    mPrevUid = sender.uid;
    mPrevPid = sender.pid;
    sender.set = true;
    sender.uid = uid;
    sender.pid = pid;
}

CallingIdentity::~CallingIdentity() {
    SenderIdentity& sender = threadSender();
    sender.set = mPrevSet;
    sender.uid = mPrevUid;
    sender.pid = mPrevPid;
}

}  // namespace host
}  // namespace android
