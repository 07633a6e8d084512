/*
 * Private to the stand-in: the death recipients linked to one remote binder, kept the same way by
 * both transports: who is to be told, whether they were, and the transport's token for the watch
 * that will tell them (a death watch's id on the sockets, a death notice's cookie on the driver;
 * 0 while there is none). It takes no lock of its own: its owner's lock guards it.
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
    // with that cookie. DEAD_OBJECT once the recipients were told, NAME_NOT_FOUND when none
    // matches. When the last one goes, |*stopWatch| is the watch's token, which is cleared (else
    // 0): the owner stops that watch.
    status_t remove(const wp<IBinder::DeathRecipient>& recipient, void* cookie, uint32_t flags,
                    wp<IBinder::DeathRecipient>* outRecipient, uint64_t* stopWatch);

    bool told() const { return mTold; }
    uint64_t watch() const { return mWatch; }
    void setWatch(uint64_t token) { mWatch = token; }

    // The binder died: moves the recipients into |out|, to be told outside the owner's lock, and
    // ends the watch. False when they were told already.
    bool takeForTelling(Obituaries* out);
    // Tells each recipient that still lives, once, that |binder| died.
    void tell(const wp<IBinder>& binder) const;

    // Forgets the recipients and the watch, as a child after fork() does of its parent's;
    // whether they were told stays.
    void clear();

private:
    struct Entry {
        wp<IBinder::DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };
    std::vector<Entry> mEntries;
    bool mTold = false;
    uint64_t mWatch = 0;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_OBITUARIES_H
