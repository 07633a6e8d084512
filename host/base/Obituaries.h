/*
 * Private to the stand-in: the death recipients linked to one remote binder, kept the same way by
 * both transports. It takes no lock of its own: its owner's lock guards it.
 */
#ifndef ANDROID_HOST_OBITUARIES_H
#define ANDROID_HOST_OBITUARIES_H

#include <stdint.h>

#include <vector>

#include <binder/IBinder.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {
namespace host {

class Obituaries {
public:
    void add(const sp<IBinder::DeathRecipient>& recipient, void* cookie, uint32_t flags);
    // As documented for the device: a NULL |recipient| with a cookie removes the recipient linked
    // with that cookie. NAME_NOT_FOUND when none matches.
    status_t remove(const wp<IBinder::DeathRecipient>& recipient, void* cookie, uint32_t flags,
                    wp<IBinder::DeathRecipient>* outRecipient);
    bool empty() const { return mEntries.empty(); }
    void clear() { mEntries.clear(); }
    // Swaps the lists, so that the recipients can be told outside the owner's lock.
    void swap(Obituaries& other) { mEntries.swap(other.mEntries); }
    // Tells each recipient that still lives, once, that |binder| died.
    void tell(const wp<IBinder>& binder) const;

private:
    struct Entry {
        wp<IBinder::DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };
    std::vector<Entry> mEntries;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_OBITUARIES_H
