#include "SocketRef.h"

#include <errno.h>
#include <string.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include <binder/Parcel.h>

#include "Connection.h"
#include "DeathWatch.h"
#include "base/CallingContext.h"
#include "base/Clock.h"
#include "base/ReceiveBudget.h"
#include "base/Settings.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

namespace {

// Idle connections kept for reuse; a thread that finds none opens its own.
const size_t kMaxIdleConnections = 8;

// Turned away (see WireFormat.h), a call tries again after a pause that doubles from the first
// to the last, until its timeout, or for this long when it has none.
const int kFirstRetryMillis = 10;
const int kLastRetryMillis = 500;
const int kTurnedAwayPatienceMillis = 5000;

// How long the death watch waits for a service to greet and answer the ping that tells a service
// that hung up an idle connection from one that is gone. One that does not answer in time is
// stuck, not gone: the connection is watched on, and a late answer only makes the watch look
// again. One that turns the watch away is alive too: the watch looks again after a pause that
// doubles from the first to the last.
const int kRecheckMillis = 5000;
const int kFirstRewatchMillis = 50;
const int kLastRewatchMillis = 2000;

}  // namespace

SocketRef::SocketRef(const std::string& path, int connectedFd, uint64_t instance)
    : mPath(path),
      mProcess(ownPid()),
      mDead(false),
      mInstance(instance),
      mRewatchMillis(kFirstRewatchMillis) {
    if (connectedFd >= 0) give(Link{connectedFd, -1, 1, instance != 0});
}

SocketRef::~SocketRef() {
    if (mProcess != ownPid()) return;
    for (const Link& l : mIdle) close(l.fd);
    if (mObituaries.watch() != 0) DeathWatch::self().unwatch(mObituaries.watch());
}

// ---------------------------------------------------------------------------
// Connections

// A connection for one call, greeted by this reference's instance within |timeoutMs| (0: no
// bound): an idle one, or a new one when there is none or |fresh| says so; |*pooled| tells
// which. As openConnection(), and DEAD_OBJECT for another instance or for an idle connection
// that its instance hung up on before it greeted (that instance is gone).
status_t SocketRef::take(bool fresh, int timeoutMs, Link* out, bool* pooled, uint32_t* refusal) {
    *pooled = false;
    if (!fresh) {
        Link l;
        {
            std::lock_guard<std::mutex> guard(mLock);
            adoptAfterFork();
            if (!mIdle.empty()) {
                l = mIdle.back();
                mIdle.pop_back();
                *pooled = true;
            }
        }
        if (*pooled) {
            if (!l.greeted) {
                const status_t err = greetedBy(&l, timeoutMs, refusal);
                if (err != NO_ERROR) return err;
            }
            *out = l;
            return NO_ERROR;
        }
    }
    Opened o;
    const status_t err = open(timeoutMs, &o);
    *refusal = o.greeting;
    if (err != NO_ERROR) {
        if (o.fd >= 0) close(o.fd);
        return err;
    }
    *out = Link{o.fd, -1, 1, true};
    return NO_ERROR;
}

// Opens a connection as openConnection() does, and DEAD_OBJECT when another instance than this
// reference's greets it. The first instance a reference meets is its own.
status_t SocketRef::open(int timeoutMs, Opened* o) {
    const status_t err = openConnection(mPath, timeoutMs, o);
    if ((err == NO_ERROR || err == WOULD_BLOCK) && !isOwnInstance(o->instance)) {
        if (o->fd >= 0) close(o->fd);
        o->fd = -1;
        return DEAD_OBJECT;
    }
    return err;
}

void SocketRef::give(const Link& l) {
    std::lock_guard<std::mutex> guard(mLock);
    adoptAfterFork();
    if (mIdle.size() < kMaxIdleConnections) {
        mIdle.push_back(l);
    } else {
        close(l.fd);
    }
}

bool SocketRef::isOwnInstance(uint64_t instance) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mInstance == 0) mInstance = instance;
    if (mInstance == instance) return true;
    if (!mOtherLogged) {
        HB_LOGW("service at %s is another instance now", mPath.c_str());
        mOtherLogged = true;
    }
    return false;
}

// After a lost connection: whether this reference's instance still serves. It does when it
// greets a fresh connection and answers a ping there, or turns the connection away, or is too
// busy to answer in time; not when nobody listens, or another instance does.
bool SocketRef::stillServes() {
    const int timeoutMs = callTimeoutMillis();
    Opened o;
    const status_t err = open(timeoutMs, &o);
    if (err == DEAD_OBJECT) return false;
    if (err != NO_ERROR) {
        if (o.fd >= 0) close(o.fd);
        return true;
    }
    const status_t ping = pingOn(o.fd, timeoutMs);
    close(o.fd);
    return ping == NO_ERROR || ping == TIMED_OUT;
}

// A call found the service gone. The watch, if any, then tells the linked recipients.
void SocketRef::markDead() {
    uint64_t watch;
    {
        std::lock_guard<std::mutex> guard(mLock);
        adoptAfterFork();
        if (!mDead) HB_LOGW("service at %s is gone", mPath.c_str());
        mDead = true;
        watch = mObituaries.watch();
    }
    if (watch != 0) DeathWatch::self().wake(watch);
}

// Called with mLock held.
void SocketRef::adoptAfterFork() {
    const pid_t self = ownPid();
    if (mProcess == self) return;
    // The parent's connections: closing our copies leaves the parent's alone.
    for (const Link& l : mIdle) close(l.fd);
    mIdle.clear();
    mObituaries.clear();
    mProcess = self;
}

// Reads the greeting of |l|, a connection made before any call (see checkService()).
status_t SocketRef::greetedBy(Link* l, int timeoutMs, uint32_t* refusal) {
    uint64_t instance = 0;
    const status_t err = takeGreeting(l->fd, timeoutMs, refusal, &instance);
    if (err == TIMED_OUT) {
        give(*l);  // greeted later
        return TIMED_OUT;
    }
    status_t result = err == BAD_TYPE ? DEAD_OBJECT : err;
    if (err == NO_ERROR && !isOwnInstance(instance)) {
        result = DEAD_OBJECT;
    } else if (err == NO_ERROR && *refusal != GREETING_SERVED) {
        result = WOULD_BLOCK;
    }
    if (result != NO_ERROR) {
        close(l->fd);
        l->fd = -1;
        return result;
    }
    l->greeted = true;
    return NO_ERROR;
}

// ---------------------------------------------------------------------------
// Transactions

status_t SocketRef::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (data.ipcObjectsCount() > 0) {
        // The frames carry bytes only: a binder object would arrive as a pointer into this process.
        HB_LOGE("transaction %s to %s refused: it holds %zu binder objects, which do not cross "
                "processes on the host",
                codeName(code).c_str(), mPath.c_str(), data.ipcObjectsCount());
        return INVALID_OPERATION;
    }
    const uint32_t oneway = flags & IBinder::FLAG_ONEWAY;
    // The largest request the service's receive buffer could ever take: anything larger is
    // refused here, before a byte is sent, as a device's driver refuses it.
    const size_t setting = maxTransactionSize();
    const size_t limit = ReceiveBudget::largest(oneway != 0, setting);
    if (data.dataSize() > limit) {
        HB_LOGE("%stransaction of %zu bytes refused: the limit is %zu", oneway ? "one-way " : "",
                data.dataSize(), limit);
        return FAILED_TRANSACTION;
    }
    if (dead()) return DEAD_OBJECT;

    // The reply goes straight into the caller's parcel; a one-way call's answer, which only says
    // whether the service took it, into none of the caller's.
    std::optional<Parcel> discarded;
    Parcel* answer = reply;
    if (reply == NULL || oneway != 0) answer = &discarded.emplace();
    const int timeoutMs = callTimeoutMillis();
    const long long start = monotonicMillis();
    // Turned away, the call tries again within its timeout, or for a few seconds without one.
    const long long patience = timeoutMs > 0 ? timeoutMs : kTurnedAwayPatienceMillis;
    int retryMs = kFirstRetryMillis;
    CallOutcome outcome = {NO_ERROR, false, false};
    Link link;
    status_t err;
    // Turned away until the time is up: FAILED_TRANSACTION, not a death and not a timeout.
    uint32_t refused = GREETING_SERVED;
    auto turnedAway = [&] {
        HB_LOGE("call %s to %s failed: turned away for %lld ms (%s)", codeName(code).c_str(),
                mPath.c_str(), monotonicMillis() - start, greetingReason(refused));
        return FAILED_TRANSACTION;
    };
    for (bool fresh = false;;) {
        // One bound for the whole call: connecting, the greeting, the request and its reply.
        int left = 0;
        if (timeoutMs > 0) {
            const long long rest = timeoutMs - (monotonicMillis() - start);
            left = rest > 0 ? static_cast<int>(rest) : 1;
        }
        bool pooled;
        uint32_t refusal = GREETING_SERVED;
        err = take(fresh, left, &link, &pooled, &refusal);
        fresh = true;
        if (err == WOULD_BLOCK) {
            refused = refusal;
            const long long waited = monotonicMillis() - start;
            if (waited >= patience) return turnedAway();
            const long long pauseMs = patience - waited < retryMs ? patience - waited : retryMs;
            usleep(static_cast<useconds_t>(pauseMs * 1000));
            retryMs = retryMs * 2 < kLastRetryMillis ? retryMs * 2 : kLastRetryMillis;
            if (monotonicMillis() - start >= patience) return turnedAway();
            continue;
        }
        // Its time ran out on a try after a turn-away: still turned away, as far as it knows.
        if (err == TIMED_OUT && refused != GREETING_SERVED) return turnedAway();
        if (err == DEAD_OBJECT) {
            markDead();
            return DEAD_OBJECT;
        }
        if (err == TIMED_OUT) {
            HB_LOGW("call %s to %s timed out after %d ms", codeName(code).c_str(), mPath.c_str(),
                    timeoutMs);
            return TIMED_OUT;
        }
        if (err != NO_ERROR) {
            if (err != PERMISSION_DENIED) {
                HB_LOGE("cannot connect to %s: %s", mPath.c_str(), strerror(-err));
            }
            return err;  // out of descriptors and the like: this process's trouble
        }
        err = callOn(&link, code, oneway, data, answer, left, &outcome);
        // A service closes a connection that stayed idle too long; the call goes on another,
        // which its instance must greet before the request goes out again.
        if (!(outcome.unsent && pooled)) break;
        close(link.fd);
    }
    if (err == NO_ERROR) {
        if (outcome.reusable) {
            give(link);
        } else {
            close(link.fd);
        }
        return outcome.status;
    }
    close(link.fd);
    switch (err) {
        case TIMED_OUT:
            HB_LOGW("call %s to %s timed out after %d ms", codeName(code).c_str(), mPath.c_str(),
                    timeoutMs);
            return TIMED_OUT;
        case FAILED_TRANSACTION:
            HB_LOGE("reply to call %s refused: it does not fit this process's receive buffer "
                    "(limit %zu)",
                    codeName(code).c_str(), ReceiveBudget::largest(false, setting));
            return FAILED_TRANSACTION;
        case BAD_TYPE:
        case UNKNOWN_ERROR:
        case NO_MEMORY:
            HB_LOGE("connection to %s dropped: %s", mPath.c_str(),
                    err == BAD_TYPE ? "an answer that is not this call's" : frameErrorName(err));
            break;
        default:
            break;
    }
    // The connection is lost. Whether the service is too decides what later calls get.
    if (!stillServes()) markDead();
    return DEAD_OBJECT;
}

// ---------------------------------------------------------------------------
// Death notices

status_t SocketRef::linkToDeath(const sp<IBinder::DeathRecipient>& recipient, void* cookie,
                                uint32_t flags) {
    if (recipient == NULL) return BAD_VALUE;
    std::lock_guard<std::mutex> linking(mDeathLock);
    {
        std::lock_guard<std::mutex> guard(mLock);
        adoptAfterFork();
        if (mDead || mObituaries.told()) return DEAD_OBJECT;
        if (mObituaries.watch() != 0) {
            mObituaries.add(recipient, cookie, flags);
            return NO_ERROR;
        }
    }
    // The first link: a connection of its own, which the service holds open while it lives.
    Opened o;
    const status_t err = open(kRecheckMillis, &o);
    uint64_t id;
    switch (err) {
        case NO_ERROR:
            id = watch(o.fd);
            break;
        case TIMED_OUT:  // its greeting, when it comes, makes the watch look again
            id = o.fd >= 0 ? watch(o.fd) : watchLater();
            break;
        case WOULD_BLOCK:  // turned away: alive, and watched once it lets the watch in
            id = watchLater();
            break;
        case DEAD_OBJECT:
            markDead();
            return DEAD_OBJECT;
        default:
            HB_LOGE("cannot watch %s: %s", mPath.c_str(), strerror(-err));
            return err;
    }
    if (id == 0) return -errno;
    bool dead;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mObituaries.add(recipient, cookie, flags);
        mObituaries.setWatch(id);
        dead = mDead;
    }
    if (dead) DeathWatch::self().wake(id);  // a call found it gone meanwhile
    return NO_ERROR;
}

status_t SocketRef::unlinkToDeath(const wp<IBinder::DeathRecipient>& recipient, void* cookie,
                                  uint32_t flags, wp<IBinder::DeathRecipient>* outRecipient) {
    std::lock_guard<std::mutex> linking(mDeathLock);
    uint64_t unwatch;
    {
        std::lock_guard<std::mutex> guard(mLock);
        adoptAfterFork();
        const status_t err = mObituaries.remove(recipient, cookie, flags, outRecipient, &unwatch);
        if (err != NO_ERROR) return err;
    }
    if (unwatch != 0) DeathWatch::self().unwatch(unwatch);
    return NO_ERROR;
}

uint64_t SocketRef::watch(int fd) {
    const wp<BpBinder> who(mOwner);
    return DeathWatch::self().watch(fd, [this, who](uint64_t id) {
        // The reference lives as long as its BpBinder.
        const sp<BpBinder> strong = who.promote();
        if (strong != NULL) watchEnded(strong, id);
    });
}

// Has the watch look again after a pause: a timer in the watch's set ends the watch as a hang-up
// would.
uint64_t SocketRef::watchLater() {
    int ms;
    {
        std::lock_guard<std::mutex> guard(mLock);
        ms = mRewatchMillis;
        mRewatchMillis = ms * 2 < kLastRewatchMillis ? ms * 2 : kLastRewatchMillis;
    }
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) return 0;
    const itimerspec spec = {{0, 0}, {ms / 1000, (ms % 1000) * 1000000L}};
    timerfd_settime(fd, 0, &spec, NULL);
    return watch(fd);
}

void SocketRef::rewatch(uint64_t next) {
    bool dead;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mObituaries.setWatch(next);
        dead = mDead;
    }
    if (next != 0 && dead) DeathWatch::self().wake(next);
}

// The watch connection hung up, or a call found the service gone. A service may hang up a
// connection that stays idle, so unless a call found it gone, a fresh connection asks it whether
// it still lives; the one that answers is watched from then on. Only a service that is gone (no
// socket, nobody listening, a hang-up without an answer) or another instance under its name is
// dead; one that turns the connection away is not.
void SocketRef::watchEnded(const sp<BpBinder>& who, uint64_t id) {
    std::unique_lock<std::mutex> linking(mDeathLock);
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mObituaries.watch() != id) return;  // unlinked meanwhile
    }
    if (!dead()) {
        Opened o;
        const status_t err = open(kRecheckMillis, &o);
        switch (err) {
            case NO_ERROR: {
                const status_t ping = pingOn(o.fd, kRecheckMillis);
                if (ping == NO_ERROR || ping == TIMED_OUT) {
                    {
                        std::lock_guard<std::mutex> guard(mLock);
                        mRewatchMillis = kFirstRewatchMillis;
                    }
                    rewatch(watch(o.fd));
                    return;
                }
                close(o.fd);
                break;
            }
            case TIMED_OUT:
                rewatch(o.fd >= 0 ? watch(o.fd) : watchLater());
                return;
            case WOULD_BLOCK:
                rewatch(watchLater());
                return;
            case DEAD_OBJECT:
                break;
            default: {
                // Out of descriptors, say: this process cannot tell, and cannot watch on.
                HB_LOGE("cannot watch %s any more: %s", mPath.c_str(), strerror(-err));
                std::lock_guard<std::mutex> guard(mLock);
                mObituaries.setWatch(0);
                return;
            }
        }
        markDead();
    }
    Obituaries obituaries;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mObituaries.takeForTelling(&obituaries)) return;
    }
    linking.unlock();
    obituaries.tell(who.get());
}

}  // namespace host
}  // namespace android
