/*
 * Admits or refuses a transaction's cost against one budget for the process and, for other uids,
 * against shares of their own. take() checks the shares under mLock, then takeShared() updates the
 * shared word by compare-and-swap; the process's own transactions skip the lock and the shares. A
 * successful take() needs one give() with the same bytes, direction and uid, or the counts drift.
 */
#include "ReceiveBudget.h"

#include "CallingContext.h"
#include "PermissionPolicy.h"

namespace android {
namespace host {

namespace {

const uint64_t kLow = 0xffffffffu;

inline size_t whole(bool oneway) {
    return oneway ? kReceiveBufferSize / 2 : kReceiveBufferSize;
}

// The largest size whose cost fits |room|.
inline size_t largestIn(size_t room) {
    // Checked first because the unsigned subtraction would wrap. Rounding down undoes cost()'s
    // rounding up: room 100 leaves 20, so 16, which costs 96.
    return room < ReceiveBudget::kBookkeeping
                   ? 0
                   : (room - ReceiveBudget::kBookkeeping) & ~static_cast<size_t>(7);
}

}  // namespace

ReceiveBudget& ReceiveBudget::self() {
    static ReceiveBudget* sBudget = new ReceiveBudget;  // used by threads that outlive main()
    return *sBudget;
}

bool ReceiveBudget::own(uid_t uid) {
    return uid == kOwn || uid == ownUid();
}

bool ReceiveBudget::takeShared(size_t cost, bool oneway) {
    if (cost > whole(oneway)) return false;
    const uint64_t add = cost | (oneway ? static_cast<uint64_t>(cost) << 32 : 0);
    uint64_t taken = mTaken.load(std::memory_order_relaxed);
    for (;;) {
        if ((taken & kLow) + cost > kReceiveBufferSize) return false;
        if (oneway && (taken >> 32) + cost > kReceiveBufferSize / 2) return false;
        // A failed exchange reloads taken, so both limits are checked again on the new value.
        if (mTaken.compare_exchange_weak(taken, taken + add, std::memory_order_relaxed)) {
            return true;
        }
    }
}

void ReceiveBudget::giveShared(size_t cost, bool oneway) {
    mTaken.fetch_sub(cost | (oneway ? static_cast<uint64_t>(cost) << 32 : 0),
                     std::memory_order_relaxed);
}

ReceiveBudget::Result ReceiveBudget::take(size_t bytes, bool oneway, uid_t uid) {
    // Bounds bytes before cost() rounds it up, which could overflow for a huge size.
    if (bytes > kReceiveBufferSize) return NO_ROOM;
    const size_t c = cost(bytes);
    if (own(uid)) return takeShared(c, oneway) ? TAKEN : NO_ROOM;

    // Asked before the lock: the policy has a lock of its own.
    const bool ungrantedNow = !holdsAnyPermission(uid);
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mHeld.find(uid);
    // An entry keeps its first ungranted value, so that give() takes from mUngranted just what
    // take() added, even if a grant came between.
    const Held held = it != mHeld.end() ? it->second : Held{0, 0, ungrantedNow};
    if (held.ungranted) {
        if (held.all + c > kUngrantedUidShare) return OVER_UID_SHARE;
        if (mUngranted + c > kUngrantedShare) return OVER_UNGRANTED;
    }
    if (held.all + c > kUidShare) return OVER_UID_SHARE;
    if (oneway && held.oneway + c > kUidOnewayShare) return OVER_UID_SHARE;
    // The last check that can refuse, so a refusal leaves no share to undo.
    if (!takeShared(c, oneway)) return NO_ROOM;
    if (it == mHeld.end()) it = mHeld.emplace(uid, held).first;
    it->second.all += c;
    if (oneway) it->second.oneway += c;
    if (held.ungranted) mUngranted += c;
    return TAKEN;
}

void ReceiveBudget::give(size_t bytes, bool oneway, uid_t uid) {
    const size_t c = cost(bytes);
    if (!own(uid)) {
        std::lock_guard<std::mutex> guard(mLock);
        auto it = mHeld.find(uid);
        if (it != mHeld.end()) {
            it->second.all -= c;
            if (oneway) it->second.oneway -= c;
            if (it->second.ungranted) mUngranted -= c;
            // With the entry gone, the uid's next take() goes by the policy's answer of that time.
            if (it->second.all == 0) mHeld.erase(it);
        }
    }
    giveShared(c, oneway);
}

size_t ReceiveBudget::largest(bool oneway, size_t limit) {
    const size_t most = largestIn(whole(oneway));
    return limit < most ? limit : most;
}

size_t ReceiveBudget::taken() const {
    return static_cast<size_t>(mTaken.load(std::memory_order_relaxed) & kLow);
}

size_t ReceiveBudget::takenBy(uid_t uid) {
    if (own(uid)) return taken();
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mHeld.find(uid);
    return it == mHeld.end() ? 0 : it->second.all;
}

}  // namespace host
}  // namespace android
