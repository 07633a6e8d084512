/*
 * The names that vsim-servicemanager keeps, and its answers at handle 0 as API 23's
 * servicemanager gives them: PING, and android.os.IServiceManager with its token checked,
 * GET_SERVICE and CHECK_SERVICE (the binder, or an int32 0), ADD_SERVICE (reply 0, or status -1
 * for a name it refuses), LIST_SERVICES (the name at an index, in the names' order; -1 past the
 * end).
 *
 * It never waits on a caller: it makes no call to a binder it is handed (it asks for the death
 * notice, which costs the manager nothing whether the binder answers or not), holds no lock across
 * anything a caller controls, and answers LIST at an index in a time that does not grow with the
 * names it holds. What a uid other than root may hold is bounded: the names its policy gives it,
 * kMaxNamesPerUid at the most.
 */
#ifndef VSIM_SERVICEMANAGER_SERVICE_MANAGER_H
#define VSIM_SERVICEMANAGER_SERVICE_MANAGER_H

#include <stdint.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "Policy.h"

namespace android {
namespace example {

class ServiceManager : public BBinder, public IBinder::DeathRecipient {
public:
    // The most names a uid other than root holds at once.
    static const int kMaxNamesPerUid = 64;

    explicit ServiceManager(const Policy& policy);

    const String16& getInterfaceDescriptor() const override;
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override;
    void binderDied(const wp<IBinder>& who) override;

    // What it holds now; for tests.
    size_t size();

private:
    struct Entry {
        std::u16string name;
        sp<IBinder> binder;
        uid_t uid;
    };

    status_t find(const String16& name, Parcel* reply);
    status_t add(const String16& name, const sp<IBinder>& binder, Parcel* reply);
    status_t list(int32_t index, Parcel* reply);
    // The entry of |name|, or where it would go, in the names' order. Called with mLock held.
    std::vector<Entry>::iterator lowerBoundLocked(const std::u16string& name);
    bool mayHoldLocked(uid_t uid, const std::u16string& name, std::string* why);
    // Gives the memory of names that went back to the system, a second after the last went.
    void trimLater();
    void runTrimmer();

    const Policy mPolicy;
    std::mutex mLock;
    std::vector<Entry> mServices;  // in the order of the names
    std::map<uid_t, int> mHeld;    // names held per uid other than root
    std::condition_variable mTrimDue;
    bool mTrimPending = false;
    bool mTrimmerRunning = false;
};

}  // namespace example
}  // namespace android

#endif  // VSIM_SERVICEMANAGER_SERVICE_MANAGER_H
