#include "Admission.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "Connection.h"
#include "WireFormat.h"
#include "base/CallingContext.h"
#include "base/Clock.h"
#include "base/PermissionPolicy.h"
#include "base/Settings.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

namespace {

// Accepting fails again within this of the last line about it: not logged.
const long long kTroubleLogEveryMs = 60 * 1000;

// A hold doubles with each repeat up to this; a uid that goes this long past its hold without
// another hang-up for cause starts again from the first.
const long long kLongestHoldMs = 60 * 1000;
// Uids held back, or remembered for their repeats, at once: what a crowd of uids can make the
// service keep. Past it the one whose hold ended first, else ends first, is forgotten.
const size_t kMostHolds = 1024;

int openReserve() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// A quarter of the connections that the descriptor limit allows, for the uids granted nothing.
int ungrantedMost() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
        return INT_MAX / 4;
    }
    return static_cast<int>(limit.rlim_cur / 4);
}

}  // namespace

Admission::Admission()
    : mUngranted(0),
      mUngrantedMost(ungrantedMost()),
      mUngrantedFull(false),
      mUngrantedTurnedAway(0),
      mReserveFd(-1),
      mTrouble(false),
      mTroubleLogged(false),
      mTroubleLoggedMs(0),
      mTurnedAway(0) {}

// The service's own uid and the uids granted something are never held back nor counted with the
// others: those granted nothing can only be refused, and whatever they hold is taken from those
// who may be served.
bool Admission::exempt(uid_t uid) {
    return uid == ownUid() || holdsAnyPermission(uid);
}

Admission::Result Admission::acceptOne(const ListenerId& listener, bool stopping, Admitted* out) {
    for (;;) {
        const int fd = accept4(listener.fd, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            if (err == EAGAIN || err == EWOULDBLOCK) return NONE_WAITING;
            if (err == EMFILE || err == ENFILE) {
                const int turned = turnAwayForDescriptors(listener);
                if (turned > 0) return TURNED_AWAY;
                if (turned == 0) return NONE_WAITING;
            } else {
                std::lock_guard<std::mutex> guard(mLock);
                troubleBeginsLocked(listener, err);
            }
            return PAUSE;
        }
        pid_t pid;
        uid_t uid;
        const status_t err = peerCredentials(fd, &pid, &uid);
        if (err != NO_ERROR) {
            HB_LOGE("no credentials for a client of \"%s\": %s", listener.name.c_str(),
                    strerror(-err));
            close(fd);
            return TURNED_AWAY;
        }
        // Asked before the lock: the policy has a lock of its own.
        const bool exempted = exempt(uid);
        const long long now = coarseMonotonicMillis();
        uint32_t verdict;
        {
            std::lock_guard<std::mutex> guard(mLock);
            verdict = verdictLocked(listener, uid, exempted, now, stopping);
        }
        if (verdict != GREETING_SERVED) {
            greet(fd, verdict, listener.instance);
            close(fd);
            return TURNED_AWAY;
        }
        *out = Admitted{fd, pid, uid, !exempted};
        return ADMITTED;
    }
}

// Called with mLock held, for a client of |uid| accepted now.
uint32_t Admission::verdictLocked(const ListenerId& listener, uid_t uid, bool exempted,
                                  long long now, bool stopping) {
    if (mTrouble) {
        if (mTroubleLogged) {
            HB_LOGW("accepting clients of \"%s\" again; %u turned away meanwhile",
                    listener.name.c_str(), mTurnedAway);
        }
        mTrouble = false;
    }
    if (stopping) return GREETING_STOPPING;
    if (!exempted) {
        auto held = mHolds.find(uid);
        if (held != mHolds.end() && now < held->second.untilMs) {
            ++held->second.turnedAway;
            return GREETING_HELD_BACK;
        }
    }
    const int most = maxConnectionsPerUid();
    auto it = mPerUid.find(uid);
    if (it != mPerUid.end() && it->second.count >= most) {
        if (!it->second.refusing) {
            HB_LOGW("\"%s\": uid %u holds %d connections, the most one uid may; turning its new "
                    "ones away",
                    listener.name.c_str(), static_cast<unsigned>(uid), it->second.count);
            it->second.refusing = true;
        }
        return GREETING_TOO_MANY_CONNECTIONS;
    }
    if (!exempted && mUngranted >= mUngrantedMost) {
        if (!mUngrantedFull) {
            HB_LOGW("\"%s\": the uids granted nothing hold %d connections, a quarter of what the "
                    "descriptor limit allows; turning their new ones away",
                    listener.name.c_str(), mUngranted);
            mUngrantedFull = true;
            mUngrantedTurnedAway = 0;
        }
        ++mUngrantedTurnedAway;
        return GREETING_OUT_OF_DESCRIPTORS;
    }
    if (it == mPerUid.end()) it = mPerUid.emplace(uid, UidConnections{0, false}).first;
    ++it->second.count;
    if (!exempted) ++mUngranted;
    return GREETING_SERVED;
}

void Admission::turnAwayAll(const ListenerId& listener) {
    for (int fd; (fd = accept4(listener.fd, NULL, NULL, SOCK_CLOEXEC)) >= 0;) {
        greet(fd, GREETING_STOPPING, listener.instance);
        close(fd);
    }
}

void Admission::left(const Admitted& client) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mPerUid.find(client.uid);
    if (it != mPerUid.end()) {
        // Logged again only after the uid let go of half of them.
        if (--it->second.count <= maxConnectionsPerUid() / 2) it->second.refusing = false;
        if (it->second.count <= 0) mPerUid.erase(it);
    }
    if (!client.ungranted) return;
    --mUngranted;
    if (mUngrantedFull && mUngranted <= mUngrantedMost / 2) {
        HB_LOGW("the uids granted nothing hold %d connections now; %u of theirs turned away "
                "meanwhile",
                mUngranted, mUngrantedTurnedAway);
        mUngrantedFull = false;
    }
}

void Admission::holdBack(const Admitted& client, const std::string& name) {
    const long long first = holdBackMillis();
    // Asked before the lock, as at the accept: a uid granted since is held back no more.
    if (!client.ungranted || first == 0 || exempt(client.uid)) return;
    const long long now = coarseMonotonicMillis();
    std::lock_guard<std::mutex> guard(mLock);
    auto hold = mHolds.find(client.uid);
    if (hold != mHolds.end() && now < hold->second.untilMs) {
        return;  // its connections let in before the hold, going one after another: one repeat
    }
    if (hold == mHolds.end()) {
        if (mHolds.size() >= kMostHolds) forgetOneHoldLocked();
        hold = mHolds.emplace(client.uid, Hold{0, 0, 0, 0, name}).first;
    }
    Hold& h = hold->second;
    if (h.repeats > 0 && now - h.untilMs > kLongestHoldMs) h.repeats = 0;  // long quiet
    h.holdMs = h.repeats == 0 ? first : h.holdMs * 2;
    if (h.holdMs > kLongestHoldMs) h.holdMs = first > kLongestHoldMs ? first : kLongestHoldMs;
    ++h.repeats;
    h.untilMs = now + h.holdMs;
    h.name = name;
    HB_LOGW("\"%s\": holding uid %u back for %lld ms (%d in a row): a connection of it was hung up "
            "for cause; its new connections are turned away meanwhile",
            name.c_str(), static_cast<unsigned>(client.uid), h.holdMs, h.repeats);
}

// Called with mLock held, with the table full: the hold that ended first, or else ends first,
// goes. A crowd of more uids than the table keeps then has some of them held back for less long.
void Admission::forgetOneHoldLocked() {
    auto first = mHolds.begin();
    for (auto it = mHolds.begin(); it != mHolds.end(); ++it) {
        if (it->second.untilMs < first->second.untilMs) first = it;
    }
    mHolds.erase(first);
}

bool Admission::tick() {
    const long long now = coarseMonotonicMillis();
    std::lock_guard<std::mutex> guard(mLock);
    bool pending = false;
    for (auto it = mHolds.begin(); it != mHolds.end();) {
        Hold& h = it->second;
        if (now < h.untilMs) {
            pending = true;
            ++it;
            continue;
        }
        if (h.turnedAway > 0) {
            HB_LOGW("\"%s\": uid %u is held back no more; %u of its connections turned away in "
                    "%lld ms",
                    h.name.c_str(), static_cast<unsigned>(it->first), h.turnedAway, h.holdMs);
            h.turnedAway = 0;
        }
        if (now - h.untilMs > kLongestHoldMs) {
            it = mHolds.erase(it);
        } else {
            ++it;
        }
    }
    return pending;
}

bool Admission::keepReserve() {
    const int most = ungrantedMost();
    std::lock_guard<std::mutex> guard(mLock);
    mUngrantedMost = most;
    if (mReserveFd < 0) mReserveFd = openReserve();
    return mReserveFd >= 0;
}

// Out of descriptors: the one kept in reserve makes room to accept the next client and hang up
// on it. 1 when one was turned away, 0 when none was waiting, -1 without a reserve.
int Admission::turnAwayForDescriptors(const ListenerId& listener) {
    std::lock_guard<std::mutex> guard(mLock);
    troubleBeginsLocked(listener, EMFILE);
    if (mReserveFd < 0) return -1;
    close(mReserveFd);
    const int fd = accept4(listener.fd, NULL, NULL, SOCK_CLOEXEC);
    const int err = errno;
    if (fd >= 0) {
        greet(fd, GREETING_OUT_OF_DESCRIPTORS, listener.instance);
        close(fd);
        ++mTurnedAway;
    }
    mReserveFd = openReserve();
    if (fd >= 0) return 1;
    return err == EAGAIN || err == EWOULDBLOCK ? 0 : -1;
}

// Called with mLock held.
void Admission::troubleBeginsLocked(const ListenerId& listener, int err) {
    if (mTrouble) return;
    mTrouble = true;
    mTurnedAway = 0;
    const long long now = coarseMonotonicMillis();
    mTroubleLogged = mTroubleLoggedMs == 0 || now - mTroubleLoggedMs >= kTroubleLogEveryMs;
    if (!mTroubleLogged) return;
    mTroubleLoggedMs = now;
    HB_LOGE("cannot accept a client of \"%s\": %s; %s", listener.name.c_str(), strerror(err),
            err == EMFILE || err == ENFILE ? "turning clients away until descriptors come back"
                                           : "trying again shortly");
}

void Admission::greet(int fd, uint32_t code, uint64_t instance) {
    uint8_t frame[kGreetingFrameSize];
    encodeGreeting(code, instance, frame);
    while (send(fd, frame, sizeof(frame), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

uint64_t Admission::newInstance() {
    uint64_t n = 0;
    while (n == 0) {
        if (getrandom(&n, sizeof(n), 0) != static_cast<ssize_t>(sizeof(n))) {
            timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            n = (static_cast<uint64_t>(ts.tv_sec) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
                (static_cast<uint64_t>(getpid()) << 16);
        }
    }
    return n;
}

}  // namespace host
}  // namespace android
