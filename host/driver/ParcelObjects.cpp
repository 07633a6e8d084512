#include "ParcelObjects.h"

#include <string.h>

#include <algorithm>

#include <binder/Binder.h>
#include <binder/BpBinder.h>

#include "base/HandOver.h"

namespace android {
namespace host {

namespace {

// Any priority, and file descriptors accepted: what writeStrongBinder() writes.
const uint32_t kFlags = 0x7f | FLAT_BINDER_FLAG_ACCEPTS_FDS;

}  // namespace

void ParcelObjects::flatten(IBinder* binder, flat_binder_object* obj) {
    // The union's bytes beyond a 32-bit handle must be zero too, as offsets() compares the whole
    // structure.
    memset(obj, 0, sizeof(*obj));
    obj->hdr.type = BINDER_TYPE_BINDER;
    obj->flags = kFlags;
    if (binder == NULL) return;
    BBinder* const local = binder->localBinder();
    if (local == NULL) {
        obj->hdr.type = BINDER_TYPE_HANDLE;
        BpBinder* const remote = binder->remoteBinder();
        if (remote != NULL && remote->handle() >= 0) {
            obj->handle = static_cast<uint32_t>(remote->handle());
        }
        return;
    }
    obj->binder = reinterpret_cast<uintptr_t>(local->getWeakRefs());
    obj->cookie = reinterpret_cast<uintptr_t>(local);
}

status_t ParcelObjects::offsets(const Parcel& parcel, std::vector<binder_size_t>* out) {
    out->clear();
    for (size_t i = 0; i < parcel.mObjectsSize; ++i) {
        const Parcel::Object& o = parcel.mObjects[i];
        IBinder* const binder = o.binder;
        if (binder->localBinder() == NULL &&
            (binder->remoteBinder() == NULL || binder->remoteBinder()->handle() < 0)) {
            return INVALID_OPERATION;
        }
        if (o.offset > parcel.mDataSize ||
            parcel.mDataSize - o.offset < sizeof(flat_binder_object)) {
            continue;
        }
        flat_binder_object expected;
        flatten(binder, &expected);
        // Bytes written over an object make it plain data, as readStrongBinder() sees it.
        if (memcmp(&expected, parcel.mData + o.offset, sizeof(expected)) != 0) continue;
        if (binder->localBinder() != NULL) handOver(binder->localBinder());
        out->push_back(o.offset);
    }
    std::sort(out->begin(), out->end());
    return NO_ERROR;
}

status_t ParcelObjects::fromDriver(Parcel* parcel, const uint8_t* data, size_t size,
                                   const binder_size_t* offsets, size_t count,
                                   const HandleResolver& resolve) {
    status_t err = parcel->setData(data, size);
    if (err != NO_ERROR) return err;
    for (size_t i = 0; i < count; ++i) {
        const binder_size_t at = offsets[i];
        if (at > size || size - at < sizeof(flat_binder_object)) continue;
        flat_binder_object obj;
        memcpy(&obj, data + at, sizeof(obj));
        sp<IBinder> binder;
        if (obj.hdr.type == BINDER_TYPE_HANDLE) {
            binder = resolve(obj.handle);
        } else if (obj.hdr.type == BINDER_TYPE_BINDER && obj.cookie != 0) {
            // The driver hands back an object of this process as it was sent: its cookie.
            takeOver(reinterpret_cast<const void*>(static_cast<uintptr_t>(obj.cookie)));
            binder = reinterpret_cast<BBinder*>(static_cast<uintptr_t>(obj.cookie));
        }
        if (binder == NULL) continue;
        // As this process writes it, so that readStrongBinder() knows it.
        flat_binder_object canonical;
        flatten(binder.get(), &canonical);
        memcpy(parcel->mData + at, &canonical, sizeof(canonical));
        err = parcel->recordObject(static_cast<size_t>(at), binder.get());
        if (err != NO_ERROR) return err;
    }
    parcel->setDataPosition(0);
    return NO_ERROR;
}

void ParcelObjects::readInPlace(Parcel* parcel, const uint8_t* data, size_t size, Release release,
                                void* cookie) {
    parcel->readInPlace(data, size, release, cookie);
}

}  // namespace host
}  // namespace android
