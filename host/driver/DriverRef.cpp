#include "DriverRef.h"

#include <binder/Parcel.h>

#include "Driver.h"
#include "api/Transport.h"

namespace android {
namespace host {

DriverRef::DriverRef(Driver* driver, uint32_t handle) : mDriver(driver), mHandle(handle) {
    mDriver->writeRefs(BC_INCREFS, BC_ACQUIRE, mHandle);
}

DriverRef::~DriverRef() {
    Driver* const driver = currentDriver();
    if (driver != mDriver) return;  // the parent's, in a child after fork()
    if (mDeathCookie != 0) {
        driver->writeDeath(BC_CLEAR_DEATH_NOTIFICATION, mHandle, mDeathCookie);
        driver->removeDeath(mDeathCookie);
    }
    driver->forgetProxy(mHandle, mOwner);
    driver->writeRefs(BC_RELEASE, BC_DECREFS, mHandle);
}

Driver* DriverRef::driver() const {
    Driver* const current = currentDriver();
    if (current == mDriver || mHandle == 0) return current;
    return NULL;
}

bool DriverRef::alive() const {
    std::lock_guard<std::mutex> guard(mLock);
    return !mDead && driver() != NULL;
}

status_t DriverRef::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    Driver* const d = driver();
    if (d == NULL) {
        if (reply != NULL) reply->setDataSize(0);
        return DEAD_OBJECT;
    }
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mDead) {
            if (reply != NULL) reply->setDataSize(0);
            return DEAD_OBJECT;
        }
    }
    const status_t err = d->transact(mHandle, code, data, reply, flags);
    // The context manager may come later; any other object that died stays dead.
    if (err == DEAD_OBJECT && mHandle != 0) {
        std::lock_guard<std::mutex> guard(mLock);
        mDead = true;
    }
    return err;
}

const String16& DriverRef::descriptor() {
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mHaveDescriptor) return mDescriptor;
    }
    Parcel data, reply;
    if (transact(IBinder::INTERFACE_TRANSACTION, data, &reply, 0) == NO_ERROR) {
        const String16 descriptor = reply.readString16();
        std::lock_guard<std::mutex> guard(mLock);
        if (!mHaveDescriptor) {
            mDescriptor = descriptor;
            mHaveDescriptor = true;
        }
        return mDescriptor;
    }
    static const String16 sEmpty;
    return sEmpty;
}

status_t DriverRef::linkToDeath(const sp<IBinder::DeathRecipient>& recipient, void* cookie,
                                uint32_t flags) {
    if (recipient == NULL) return BAD_VALUE;
    std::lock_guard<std::mutex> linking(mDeathLock);
    Driver* const d = driver();
    if (d == NULL) return DEAD_OBJECT;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mDead || mObitsSent) return DEAD_OBJECT;
        if (mDeathCookie != 0) {
            mObituaries.add(recipient, cookie, flags);
            return NO_ERROR;
        }
    }
    // A binder whose process is gone already is found so as it links: the driver would tell of
    // it only later.
    Parcel data, reply;
    if (transact(IBinder::PING_TRANSACTION, data, &reply, 0) == DEAD_OBJECT) return DEAD_OBJECT;
    // Death notices reach the pool's threads only.
    d->ensurePool();
    const uint64_t id = d->addDeath(mOwner, this);
    {
        std::lock_guard<std::mutex> guard(mLock);
        mObituaries.add(recipient, cookie, flags);
        mDeathCookie = id;
    }
    d->writeDeath(BC_REQUEST_DEATH_NOTIFICATION, mHandle, id);
    return NO_ERROR;
}

// As documented for the device: a NULL |recipient| with a cookie unlinks the recipient linked with
// that cookie.
status_t DriverRef::unlinkToDeath(const wp<IBinder::DeathRecipient>& recipient, void* cookie,
                                  uint32_t flags, wp<IBinder::DeathRecipient>* outRecipient) {
    std::lock_guard<std::mutex> linking(mDeathLock);
    uint64_t clear = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mObitsSent) return DEAD_OBJECT;
        const status_t err = mObituaries.remove(recipient, cookie, flags, outRecipient);
        if (err != NO_ERROR) return err;
        if (mObituaries.empty()) std::swap(clear, mDeathCookie);
    }
    Driver* const d = driver();
    if (clear != 0 && d != NULL) {
        d->removeDeath(clear);
        d->writeDeath(BC_CLEAR_DEATH_NOTIFICATION, mHandle, clear);
    }
    return NO_ERROR;
}

void DriverRef::sendObituary(const sp<BpBinder>& who) {
    Obituaries obituaries;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mDead = true;
        if (mObitsSent) return;
        mObitsSent = true;
        mDeathCookie = 0;
        obituaries.swap(mObituaries);
    }
    obituaries.tell(who.get());
}

void DriverRef::attachObject(const void* id, void* object) {
    std::lock_guard<std::mutex> guard(mLock);
    mObjects[id] = object;
}

void* DriverRef::findObject(const void* id) const {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mObjects.find(id);
    return it == mObjects.end() ? NULL : it->second;
}

void DriverRef::detachObject(const void* id) {
    std::lock_guard<std::mutex> guard(mLock);
    mObjects.erase(id);
}

}  // namespace host
}  // namespace android
