/*
 * Keeps a list of death recipients with a flag that they were told and the token of the watch
 * behind them. Once the list has been taken for telling, removal reports a dead object and a
 * second taking fails, so one death is told from one list.
 */
#include "Obituaries.h"

namespace android {
namespace host {

void Obituaries::add(const sp<IBinder::DeathRecipient>& recipient, void* cookie, uint32_t flags) {
    mEntries.push_back(Entry{recipient, cookie, flags});
}

status_t Obituaries::remove(const wp<IBinder::DeathRecipient>& recipient, void* cookie,
                            uint32_t flags, wp<IBinder::DeathRecipient>* outRecipient,
                            uint64_t* stopWatch) {
    *stopWatch = 0;
    if (mTold) return DEAD_OBJECT;
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
        // With a recipient given, the cookie is ignored; the flags must match either way. Only the
        // first match goes, so a recipient added twice needs two removals.
        const bool byRecipient =
                recipient.unsafe_get() != NULL ? it->recipient == recipient : it->cookie == cookie;
        if (!byRecipient || it->flags != flags) continue;
        if (outRecipient != NULL) *outRecipient = it->recipient;
        mEntries.erase(it);
        // With two recipients on watch 7, the first removal hands back 0 and the second 7.
        if (mEntries.empty()) {
            *stopWatch = mWatch;
            mWatch = 0;
        }
        return NO_ERROR;
    }
    return NAME_NOT_FOUND;
}

bool Obituaries::takeForTelling(Obituaries* out) {
    if (mTold) return false;
    mTold = true;
    mWatch = 0;
    out->mEntries.swap(mEntries);
    return true;
}

void Obituaries::tell(const wp<IBinder>& binder) const {
    for (const Entry& e : mEntries) {
        const sp<IBinder::DeathRecipient> recipient = e.recipient.promote();
        if (recipient != NULL) recipient->binderDied(binder);
    }
}

void Obituaries::clear() {
    mEntries.clear();
    mWatch = 0;
}

}  // namespace host
}  // namespace android
