#include <binder/Binder.h>

#include <map>
#include <mutex>

#include <binder/Parcel.h>

namespace android {

// ---------------------------------------------------------------------------
// IBinder

IBinder::IBinder() : RefBase() {}

IBinder::~IBinder() {}

BBinder* IBinder::localBinder() {
    return NULL;
}

BpBinder* IBinder::remoteBinder() {
    return NULL;
}

// ---------------------------------------------------------------------------
// BBinder

class BBinder::ObjectTable {
public:
    struct Entry {
        void* object;
        void* cleanupCookie;
        object_cleanup_func func;
    };
    std::mutex mLock;
    std::map<const void*, Entry> mEntries;
};

BBinder::BBinder() : mObjects(new ObjectTable) {}

BBinder::~BBinder() {
    for (const auto& e : mObjects->mEntries) {
        if (e.second.func != NULL) e.second.func(e.first, e.second.object, e.second.cleanupCookie);
    }
    delete mObjects;
}

const String16& BBinder::getInterfaceDescriptor() const {
    static const String16 sEmptyDescriptor;
    return sEmptyDescriptor;
}

bool BBinder::isBinderAlive() const {
    return true;
}

status_t BBinder::pingBinder() {
    return NO_ERROR;
}

status_t BBinder::dump(int, const Vector<String16>&) {
    return NO_ERROR;
}

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    data.setDataPosition(0);

    status_t err = NO_ERROR;
    switch (code) {
        case PING_TRANSACTION:
            if (reply != NULL) reply->writeInt32(pingBinder());
            break;
        default:
            err = onTransact(code, data, reply, flags);
            break;
    }

    if (reply != NULL) reply->setDataPosition(0);
    return err;
}

status_t BBinder::onTransact(uint32_t code, const Parcel&, Parcel* reply, uint32_t) {
    switch (code) {
        case INTERFACE_TRANSACTION:
            if (reply != NULL) reply->writeString16(getInterfaceDescriptor());
            return NO_ERROR;
        case DUMP_TRANSACTION:
            // Host parcels carry no file descriptors, so there is nowhere to dump to.
            return NO_ERROR;
        case SYSPROPS_TRANSACTION:
            return NO_ERROR;
        default:
            return UNKNOWN_TRANSACTION;
    }
}

status_t BBinder::linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) {
    return INVALID_OPERATION;
}

status_t BBinder::unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t, wp<DeathRecipient>*) {
    return INVALID_OPERATION;
}

void BBinder::attachObject(const void* objectID, void* object, void* cleanupCookie,
                           object_cleanup_func func) {
    std::lock_guard<std::mutex> guard(mObjects->mLock);
    mObjects->mEntries[objectID] = ObjectTable::Entry{object, cleanupCookie, func};
}

void* BBinder::findObject(const void* objectID) const {
    std::lock_guard<std::mutex> guard(mObjects->mLock);
    auto it = mObjects->mEntries.find(objectID);
    return it == mObjects->mEntries.end() ? NULL : it->second.object;
}

void BBinder::detachObject(const void* objectID) {
    std::lock_guard<std::mutex> guard(mObjects->mLock);
    mObjects->mEntries.erase(objectID);
}

BBinder* BBinder::localBinder() {
    return this;
}

// ---------------------------------------------------------------------------
// BpRefBase

BpRefBase::BpRefBase(const sp<IBinder>& o) : mRemote(o.get()) {
    if (mRemote != NULL) mRemote->incStrong(this);
}

BpRefBase::~BpRefBase() {
    if (mRemote != NULL) mRemote->decStrong(this);
}

}  // namespace android
