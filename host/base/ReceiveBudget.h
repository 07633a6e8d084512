/*
 * Private to the stand-in: what this process may receive at once, as a device's receive buffer
 * bounds it. On the sockets, requests being received and handled and replies on their way in
 * take their cost from one budget of kReceiveBufferSize bytes; one-way requests may take half of
 * it between them. On the kernel's driver, which keeps its own buffer, the one-way calls that
 * the stand-in has taken out of it and not yet run take theirs.
 *
 * Both transports face every local user, so each sender has a share on top (the device leaves
 * that to SELinux): a uid other than the process's own holds at most a quarter of the budget and
 * a quarter of the one-way half; a uid granted nothing at all in the permission policy holds at
 * most kUngrantedUidShare, and all such uids together a quarter of the budget.
 */
#ifndef ANDROID_HOST_RECEIVE_BUDGET_H
#define ANDROID_HOST_RECEIVE_BUDGET_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>

#include "DeviceLimits.h"

namespace android {
namespace host {

class ReceiveBudget {
public:
    // What the driver of a device keeps of each transaction inside the buffer.
    static const size_t kBookkeeping = 80;
    static const size_t kUidShare = kReceiveBufferSize / 4;
    static const size_t kUidOnewayShare = kReceiveBufferSize / 8;
    static const size_t kUngrantedUidShare = 64 * 1024;
    static const size_t kUngrantedShare = kReceiveBufferSize / 4;

    // The sender that is this process itself (a client's replies): it has no share of its own.
    static const uid_t kOwn = static_cast<uid_t>(-1);

    enum Result {
        TAKEN,
        NO_ROOM,         // the buffer (or its one-way half) is full now
        OVER_UID_SHARE,  // the sender holds its share already
        OVER_UNGRANTED,  // the uids granted nothing hold their part already
    };

    static ReceiveBudget& self();

    // What a transaction of |size| bytes takes of the buffer, as a device's driver counts it:
    // its data rounded up to 8 and the driver's bookkeeping (frames carry no objects).
    static size_t cost(size_t size) {
        return ((size + 7) & ~static_cast<size_t>(7)) + kBookkeeping;
    }

    // Takes the cost of a transaction of |bytes| from |uid| when it fits (nothing is taken
    // otherwise). The uid that the process runs as counts as kOwn.
    Result take(size_t bytes, bool oneway, uid_t uid);
    void give(size_t bytes, bool oneway, uid_t uid);
    bool take(size_t bytes, bool oneway) { return take(bytes, oneway, kOwn) == TAKEN; }
    void give(size_t bytes, bool oneway) { give(bytes, oneway, kOwn); }

    // The largest request that could ever fit, one-way or not, under |limit| (the setting).
    static size_t largest(bool oneway, size_t limit);

    // How much of the budget is taken now, all told and by |uid| (by the process's own: all of
    // it); for tests.
    size_t taken() const;
    size_t takenBy(uid_t uid);

private:
    struct Held {
        size_t all;
        size_t oneway;
        bool ungranted;  // as it was when the uid began to hold something
    };

    ReceiveBudget() {}
    bool takeShared(size_t cost, bool oneway);
    void giveShared(size_t cost, bool oneway);
    static bool own(uid_t uid);

    // Both counts in one word, so that a one-way request takes from both at once: the low half
    // is all that is taken, the high half what one-way requests took. The process's own
    // transactions touch nothing else.
    std::atomic<uint64_t> mTaken{0};
    // Other senders' shares: taken and given under the lock, the shared word last.
    std::mutex mLock;
    std::map<uid_t, Held> mHeld;
    size_t mUngranted = 0;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_RECEIVE_BUDGET_H
