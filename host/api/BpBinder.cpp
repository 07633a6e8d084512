// A reference to a binder of another process hands every call to its transport's remote end
// (base/RemoteRef.h); what is the same over either, the descriptor and the attached objects,
// stays here.
#include <binder/BpBinder.h>

#include <map>
#include <mutex>

#include <binder/Parcel.h>

#include "base/RemoteRef.h"

namespace android {

struct BpBinder::Cache {
    std::mutex lock;
    bool haveDescriptor = false;
    String16 descriptor;
    std::map<const void*, void*> objects;
};

BpBinder::BpBinder(host::RemoteRef* remote) : mRemote(remote), mCache(new Cache) {
    mRemote->attach(this);
}

BpBinder::~BpBinder() {
    delete mRemote;
    delete mCache;
}

int32_t BpBinder::handle() const {
    return mRemote->handle();
}

// Asked once; a reference whose service does not answer gives an empty one, and asks again.
const String16& BpBinder::getInterfaceDescriptor() const {
    {
        std::lock_guard<std::mutex> guard(mCache->lock);
        if (mCache->haveDescriptor) return mCache->descriptor;
    }
    Parcel data, reply;
    if (mRemote->transact(INTERFACE_TRANSACTION, data, &reply, 0) == NO_ERROR) {
        const String16 descriptor = reply.readString16();
        std::lock_guard<std::mutex> guard(mCache->lock);
        if (!mCache->haveDescriptor) {
            mCache->descriptor = descriptor;
            mCache->haveDescriptor = true;
        }
        return mCache->descriptor;
    }
    static const String16 sEmpty;
    return sEmpty;
}

bool BpBinder::isBinderAlive() const {
    return mRemote->alive();
}

status_t BpBinder::pingBinder() {
    Parcel data, reply;
    return transact(PING_TRANSACTION, data, &reply);
}

status_t BpBinder::dump(int, const Vector<String16>&) {
    return INVALID_OPERATION;
}

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    return mRemote->transact(code, data, reply, flags);
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t flags) {
    return mRemote->linkToDeath(recipient, cookie, flags);
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t flags,
                                 wp<DeathRecipient>* outRecipient) {
    return mRemote->unlinkToDeath(recipient, cookie, flags, outRecipient);
}

void BpBinder::attachObject(const void* objectID, void* object, void*, object_cleanup_func) {
    std::lock_guard<std::mutex> guard(mCache->lock);
    mCache->objects[objectID] = object;
}

void* BpBinder::findObject(const void* objectID) const {
    std::lock_guard<std::mutex> guard(mCache->lock);
    auto it = mCache->objects.find(objectID);
    return it == mCache->objects.end() ? NULL : it->second;
}

void BpBinder::detachObject(const void* objectID) {
    std::lock_guard<std::mutex> guard(mCache->lock);
    mCache->objects.erase(objectID);
}

BpBinder* BpBinder::remoteBinder() {
    return this;
}

}  // namespace android
