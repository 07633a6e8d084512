#include "InProcessBinder.h"

#include <binder/Parcel.h>

#include "base/CallingContext.h"

namespace android {
namespace host {

const String16& InProcessBinder::getInterfaceDescriptor() const {
    return mService->getInterfaceDescriptor();
}

status_t InProcessBinder::pingBinder() {
    Parcel data, reply;
    return transact(PING_TRANSACTION, data, &reply, 0);
}

status_t InProcessBinder::transact(uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags) {
    // Binder objects too: within one process they work as on a device.
    Parcel request;
    status_t err = request.appendFrom(&data, 0, data.dataSize());
    if (err != NO_ERROR) return err;
    request.setDataPosition(0);

    uid_t uid;
    pid_t pid;
    currentSenderIdentity(&uid, &pid);

    // The service writes straight into the caller's reply, emptied first: what the caller reads
    // is exactly what the service wrote, with no second copy. A one-way call gets none.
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

}  // namespace host
}  // namespace android
