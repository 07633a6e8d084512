#include "DriverRef.h"

#include <binder/Parcel.h>

#include "DriverProcess.h"
#include "DriverThread.h"

namespace android {
namespace host {

DriverRef::DriverRef(DriverProcess* process, uint32_t handle) : mProcess(process), mHandle(handle) {
    mProcess->thread().writeRefs(BC_INCREFS, BC_ACQUIRE, mHandle);
}

DriverRef::~DriverRef() {
    if (!mProcess->ownedHere()) return;  // the parent's, in a child after fork()
    DriverThread& t = mProcess->thread();
    if (mObituaries.watch() != 0) {
        t.writeDeath(BC_CLEAR_DEATH_NOTIFICATION, mHandle, mObituaries.watch());
        mProcess->removeDeath(mObituaries.watch());
    }
    mProcess->forgetProxy(mHandle, mOwner);
    t.writeRefs(BC_RELEASE, BC_DECREFS, mHandle);
}

DriverProcess* DriverRef::process() const {
    if (mProcess->ownedHere()) return mProcess;
    return mHandle == 0 ? DriverProcess::self() : NULL;
}

bool DriverRef::alive() const {
    return !mDead.load(std::memory_order_acquire) && process() != NULL;
}

status_t DriverRef::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    DriverProcess* const d = process();
    if (d == NULL) {
        if (reply != NULL) reply->setDataSize(0);
        return DEAD_OBJECT;
    }
    if (mDead.load(std::memory_order_acquire)) {
        if (reply != NULL) reply->setDataSize(0);
        return DEAD_OBJECT;
    }
    const status_t err = d->thread().transact(mHandle, code, data, reply, flags);
    // The context manager may come later; any other object that died stays dead.
    if (err == DEAD_OBJECT && mHandle != 0) mDead.store(true, std::memory_order_release);
    return err;
}

status_t DriverRef::linkToDeath(const sp<IBinder::DeathRecipient>& recipient, void* cookie,
                                uint32_t flags) {
    if (recipient == NULL) return BAD_VALUE;
    std::lock_guard<std::mutex> linking(mDeathLock);
    DriverProcess* const d = process();
    if (d == NULL) return DEAD_OBJECT;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mDead.load() || mObituaries.told()) return DEAD_OBJECT;
        if (mObituaries.watch() != 0) {
            mObituaries.add(recipient, cookie, flags);
            return NO_ERROR;
        }
    }
    // A binder whose process is gone already is found so as it links: the driver would tell of
    // it only later. The ping is one-way, which the driver refuses at once for a dead binder and
    // completes at once for a live one: linking never waits on the binder's process, which a
    // service manager handed a binder that never answers must not.
    Parcel data;
    if (transact(IBinder::PING_TRANSACTION, data, NULL, IBinder::FLAG_ONEWAY) == DEAD_OBJECT) {
        return DEAD_OBJECT;
    }
    // Death notices reach the pool's threads only.
    d->ensurePool();
    const uint64_t id = d->addDeath(mOwner, this);
    {
        std::lock_guard<std::mutex> guard(mLock);
        mObituaries.add(recipient, cookie, flags);
        mObituaries.setWatch(id);
    }
    d->thread().writeDeath(BC_REQUEST_DEATH_NOTIFICATION, mHandle, id);
    return NO_ERROR;
}

status_t DriverRef::unlinkToDeath(const wp<IBinder::DeathRecipient>& recipient, void* cookie,
                                  uint32_t flags, wp<IBinder::DeathRecipient>* outRecipient) {
    std::lock_guard<std::mutex> linking(mDeathLock);
    uint64_t clear;
    {
        std::lock_guard<std::mutex> guard(mLock);
        const status_t err = mObituaries.remove(recipient, cookie, flags, outRecipient, &clear);
        if (err != NO_ERROR) return err;
    }
    DriverProcess* const d = process();
    if (clear != 0 && d != NULL) {
        d->removeDeath(clear);
        d->thread().writeDeath(BC_CLEAR_DEATH_NOTIFICATION, mHandle, clear);
    }
    return NO_ERROR;
}

void DriverRef::sendObituary(const sp<BpBinder>& who) {
    Obituaries obituaries;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mDead.store(true);
        if (!mObituaries.takeForTelling(&obituaries)) return;
    }
    obituaries.tell(who.get());
}

}  // namespace host
}  // namespace android
