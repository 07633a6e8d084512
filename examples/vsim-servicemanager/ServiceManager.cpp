#include "ServiceManager.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <android/log.h>
#include <binder/IPCThreadState.h>
#include <utils/String8.h>

namespace android {
namespace example {

namespace {

const char kTag[] = "vsim-servicemanager";

// API 23's IServiceManager, as its clients send it.
const char kDescriptor[] = "android.os.IServiceManager";
enum {
    GET_SERVICE = IBinder::FIRST_CALL_TRANSACTION,
    CHECK_SERVICE,
    ADD_SERVICE,
    LIST_SERVICES,
};
// What the device's servicemanager answers a request it refuses.
const status_t kRefused = -1;
// The longest name, in UTF-16 units.
const size_t kMaxNameUnits = 127;
// A burst of names that go is given back to the system once, this long after the last.
const auto kTrimDelay = std::chrono::seconds(1);

std::u16string key(const String16& name) {
    return std::u16string(name.string(), name.size());
}

// For the log, which escapes what is not printable in it.
std::string printable(const std::u16string& name) {
    return String8(name.data(), name.size()).string();
}

}  // namespace

ServiceManager::ServiceManager(const Policy& policy) : mPolicy(policy) {}

const String16& ServiceManager::getInterfaceDescriptor() const {
    static const String16 sDescriptor(kDescriptor);
    return sDescriptor;
}

status_t ServiceManager::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                    uint32_t flags) {
    if (code < GET_SERVICE || code > LIST_SERVICES) {
        return BBinder::onTransact(code, data, reply, flags);
    }
    if (!data.enforceInterface(getInterfaceDescriptor())) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "code %u from uid %d: not %s", code,
                            IPCThreadState::self()->getCallingUid(), kDescriptor);
        return kRefused;
    }
    switch (code) {
        case GET_SERVICE:
        case CHECK_SERVICE:
            return find(data.readString16(), reply);
        case ADD_SERVICE: {
            const String16 name = data.readString16();
            const sp<IBinder> binder = data.readStrongBinder();
            data.readInt32();  // allowIsolated: there are no isolated processes here
            return add(name, binder, reply);
        }
        default:
            return list(data.readInt32(), reply);
    }
}

std::vector<ServiceManager::Entry>::iterator ServiceManager::lowerBoundLocked(
        const std::u16string& name) {
    return std::lower_bound(mServices.begin(), mServices.end(), name,
                            [](const Entry& e, const std::u16string& n) { return e.name < n; });
}

status_t ServiceManager::find(const String16& name, Parcel* reply) {
    sp<IBinder> binder;
    {
        std::lock_guard<std::mutex> guard(mLock);
        const std::u16string k = key(name);
        auto it = lowerBoundLocked(k);
        if (it != mServices.end() && it->name == k) binder = it->binder;
    }
    // An unknown name reads as a NULL binder.
    if (binder == NULL) return reply->writeInt32(0);
    return reply->writeStrongBinder(binder);
}

status_t ServiceManager::add(const String16& name, const sp<IBinder>& binder, Parcel* reply) {
    const uid_t uid = IPCThreadState::self()->getCallingUid();
    const std::u16string k = key(name);
    auto refuse = [&](const std::string& why) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "add \"%s\" from uid %u refused: %s",
                            printable(k).c_str(), static_cast<unsigned>(uid), why.c_str());
        return kRefused;
    };
    if (name.size() == 0 || name.size() > kMaxNameUnits) return refuse("not a usable name");
    if (binder == NULL) return refuse("no binder");
    if (!mPolicy.allows(uid, name)) return refuse(mPolicy.refusal());

    sp<IBinder> replaced;
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::string why;
        if (!mayHoldLocked(uid, k, &why)) return refuse(why);
        auto it = lowerBoundLocked(k);
        if (it != mServices.end() && it->name == k) replaced = it->binder;
    }
    if (replaced != NULL && replaced != binder) replaced->unlinkToDeath(this);
    // A binder of this process (none is published here) cannot die apart from it. Asking for
    // the death notice makes no call to the binder: a caller's that never answers holds nothing.
    const bool linked = replaced != binder && binder->remoteBinder() != NULL;
    if (linked && binder->linkToDeath(this) != NO_ERROR) return refuse("its process is gone");
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Another add may have come between: the rules hold for what is there now.
        std::string why;
        if (!mayHoldLocked(uid, k, &why)) {
            if (linked) binder->unlinkToDeath(this);
            return refuse(why);
        }
        auto it = lowerBoundLocked(k);
        if (it != mServices.end() && it->name == k) {
            if (it->uid != 0 && --mHeld[it->uid] <= 0) mHeld.erase(it->uid);
            it->binder = binder;
            it->uid = uid;
        } else {
            mServices.insert(it, Entry{k, binder, uid});
        }
        if (uid != 0) ++mHeld[uid];
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "add \"%s\" from uid %u", printable(k).c_str(),
                        static_cast<unsigned>(uid));
    return reply->writeInt32(0);
}

// Only root, or the uid that holds a name whose service lives, may replace it; a uid other than
// root holds kMaxNamesPerUid names at the most. Called with mLock held.
bool ServiceManager::mayHoldLocked(uid_t uid, const std::u16string& name, std::string* why) {
    auto it = lowerBoundLocked(name);
    const bool held = it != mServices.end() && it->name == name;
    if (held && it->binder->isBinderAlive() && uid != 0 && uid != it->uid) {
        *why = "uid " + std::to_string(it->uid) + " holds it";
        return false;
    }
    if (uid == 0 || (held && it->uid == uid)) return true;
    auto count = mHeld.find(uid);
    if (count != mHeld.end() && count->second >= kMaxNamesPerUid) {
        *why = "that uid holds " + std::to_string(kMaxNamesPerUid) + " names, the most one uid may";
        return false;
    }
    return true;
}

status_t ServiceManager::list(int32_t index, Parcel* reply) {
    std::lock_guard<std::mutex> guard(mLock);
    if (index < 0 || static_cast<size_t>(index) >= mServices.size()) return kRefused;
    const std::u16string& name = mServices[static_cast<size_t>(index)].name;
    return reply->writeString16(name.data(), name.size());
}

void ServiceManager::binderDied(const wp<IBinder>& who) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (auto it = mServices.begin(); it != mServices.end();) {
            if (it->binder.get() != who.unsafe_get()) {
                ++it;
                continue;
            }
            __android_log_print(ANDROID_LOG_INFO, kTag, "service \"%s\" died",
                                printable(it->name).c_str());
            if (it->uid != 0 && --mHeld[it->uid] <= 0) mHeld.erase(it->uid);
            it = mServices.erase(it);
        }
        if (mServices.capacity() > 2 * mServices.size() + 64) mServices.shrink_to_fit();
    }
    trimLater();
}

size_t ServiceManager::size() {
    std::lock_guard<std::mutex> guard(mLock);
    return mServices.size();
}

void ServiceManager::trimLater() {
    std::lock_guard<std::mutex> guard(mLock);
    mTrimPending = true;
    mTrimDue.notify_all();
    if (mTrimmerRunning) return;
    mTrimmerRunning = true;
    std::thread([this] { runTrimmer(); }).detach();
}

// The memory of a name is a few small blocks on whichever thread took it: given back only by
// malloc_trim(), which is too costly to run for each of a burst of deaths.
void ServiceManager::runTrimmer() {
    std::unique_lock<std::mutex> guard(mLock);
    for (;;) {
        mTrimDue.wait(guard, [this] { return mTrimPending; });
        do {
            mTrimPending = false;
        } while (mTrimDue.wait_for(guard, kTrimDelay, [this] { return mTrimPending; }));
        guard.unlock();
        malloc_trim(0);
        guard.lock();
    }
}

}  // namespace example
}  // namespace android
