#include "Admission.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "Connection.h"
#include "WireFormat.h"
#include "base/Clock.h"
#include "base/Settings.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

namespace {

// Accepting fails again within this of the last line about it: not logged.
const long long kTroubleLogEveryMs = 60 * 1000;

int openReserve() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

Admission::Admission()
    : mReserveFd(-1), mTrouble(false), mTroubleLogged(false), mTroubleLoggedMs(0), mTurnedAway(0) {}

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
        uint32_t verdict;
        {
            std::lock_guard<std::mutex> guard(mLock);
            verdict = verdictLocked(listener, uid, stopping);
        }
        if (verdict != GREETING_SERVED) {
            greet(fd, verdict, listener.instance);
            close(fd);
            return TURNED_AWAY;
        }
        *out = Admitted{fd, pid, uid};
        return ADMITTED;
    }
}

// Called with mLock held, for a client accepted now.
uint32_t Admission::verdictLocked(const ListenerId& listener, uid_t uid, bool stopping) {
    if (mTrouble) {
        if (mTroubleLogged) {
            HB_LOGW("accepting clients of \"%s\" again; %u turned away meanwhile",
                    listener.name.c_str(), mTurnedAway);
        }
        mTrouble = false;
    }
    if (stopping) return GREETING_STOPPING;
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
    if (it == mPerUid.end()) it = mPerUid.emplace(uid, UidConnections{0, false}).first;
    ++it->second.count;
    return GREETING_SERVED;
}

void Admission::turnAwayAll(const ListenerId& listener) {
    for (int fd; (fd = accept4(listener.fd, NULL, NULL, SOCK_CLOEXEC)) >= 0;) {
        greet(fd, GREETING_STOPPING, listener.instance);
        close(fd);
    }
}

void Admission::left(uid_t uid) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mPerUid.find(uid);
    if (it == mPerUid.end()) return;
    // Logged again only after the uid let go of half of them.
    if (--it->second.count <= maxConnectionsPerUid() / 2) it->second.refusing = false;
    if (it->second.count <= 0) mPerUid.erase(it);
}

bool Admission::keepReserve() {
    std::lock_guard<std::mutex> guard(mLock);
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
