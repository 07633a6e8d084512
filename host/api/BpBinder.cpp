#include <binder/BpBinder.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/timerfd.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <binder/Parcel.h>

#include "base/CallingContext.h"
#include "base/Clock.h"
#include "base/Obituaries.h"
#include "base/Settings.h"
#include "base/log/HostLog.h"
#include "driver/DriverRef.h"
#include "sockets/BinderDirectory.h"
#include "sockets/Connection.h"
#include "sockets/DeathWatch.h"
#include "sockets/ReceiveBudget.h"

namespace android {

namespace {

// Idle connections kept for reuse; a thread that finds none opens its own.
const size_t kMaxIdleConnections = 8;

// A code as the device's tools name it: a packed one as its four characters ('_PNG' for PING),
// any other in decimal and hex.
std::string codeName(uint32_t code) {
    char name[32];
    const char c[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                       static_cast<char>(code >> 8), static_cast<char>(code)};
    bool packed = code > IBinder::LAST_CALL_TRANSACTION;
    for (char ch : c) packed = packed && ch > ' ' && ch < 0x7f;
    if (packed) {
        snprintf(name, sizeof(name), "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    } else {
        snprintf(name, sizeof(name), "%u (0x%x)", code, code);
    }
    return name;
}

// Turned away (see WireFormat.h), a call tries again after a pause that doubles from the first
// to the last, until its timeout, or for this long when it has none.
const int kFirstRetryMillis = 10;
const int kLastRetryMillis = 500;
const int kTurnedAwayPatienceMillis = 5000;

// One connection to the service, the timeout its socket has now (-1: set for one call, or not
// known), the number of its next request, which the reply carries back, and whether its
// greeting was read. Numbered per connection: threads calling at once share no counter.
struct Link {
    int fd;
    int timeoutMs;
    uint32_t seq;
    bool greeted;
};

// Before a wait that must end by |deadline|; false when it has passed.
bool timeLeft(Link* link, long long deadline) {
    const long long left = deadline - host::monotonicMillis();
    if (left <= 0) return false;
    host::setTimeouts(link->fd, static_cast<int>(left), static_cast<int>(left));
    link->timeoutMs = -1;
    return true;
}

// Sends one request on |link| and receives its answer straight into |answer|: one sendmsg()
// and, for a reply that fits the parcel's buffer, one recvmsg(). NO_ERROR when the answer came,
// with the service's status in |*status|; otherwise what went wrong with the connection:
// TIMED_OUT, FAILED_TRANSACTION (a reply too large to take), BAD_TYPE (not this call's
// reply), DEAD_OBJECT or another receive failure. |*reusable| says whether the connection may
// carry another call; |*unsent|, that the service cannot have seen this one (the connection was
// closed before a byte of it went).
status_t call(Link* link, uint32_t code, uint32_t flags, const Parcel& data, Parcel* answer,
              size_t limit, int timeoutMs, status_t* status, bool* reusable, bool* unsent) {
    *reusable = false;
    *unsent = false;
    if (link->timeoutMs != timeoutMs) {
        host::setTimeouts(link->fd, timeoutMs, timeoutMs);
        link->timeoutMs = timeoutMs;
    }
    const long long deadline = timeoutMs > 0 ? host::monotonicMillis() + timeoutMs : 0;
    const uint32_t seq = link->seq++;
    const size_t size = data.dataSize();
    uint8_t header[host::kFrameHeaderSize];
    host::encodeFrameHeader(host::FrameHeader{host::kFrameMagic, host::FRAME_TRANSACTION, code,
                                              flags, static_cast<uint32_t>(size), seq},
                            header);
    host::OutgoingCredentials creds;
    host::outgoingCredentials(&creds);
    bool refreshed = false;
    bool sent = true;
    for (size_t at = 0; at < host::kFrameHeaderSize + size;) {
        const ssize_t n = host::sendFrame(link->fd, header, data.data(), size, at, 0, &creds);
        if (n == -EPERM && creds.explicitly && !refreshed) {
            host::refreshOutgoingCredentials(&creds);
            refreshed = true;
            continue;
        }
        if (n < 0) {
            if (at == 0 && (n == -EPIPE || n == -ECONNRESET)) {
                *unsent = true;
                return DEAD_OBJECT;
            }
            // The service may have answered before it hung up (a request it refused for its
            // size): the answer is read all the same.
            sent = false;
            break;
        }
        at += static_cast<size_t>(n);
        if (timeoutMs > 0 && at < host::kFrameHeaderSize + size && !timeLeft(link, deadline)) {
            return TIMED_OUT;
        }
    }

    host::FrameReceiver rx(false, false);
    host::ReceiveBudget& budget = host::ReceiveBudget::self();
    status_t err;
    while ((err = rx.receive(link->fd, answer, limit, true, &budget)) == WOULD_BLOCK) {
        // The socket's timeout passed, or only part of the answer came.
        if (timeoutMs > 0 && !timeLeft(link, deadline)) {
            answer->setDataSize(0);
            return TIMED_OUT;
        }
    }
    if (err != NO_ERROR) {
        answer->setDataSize(0);
        return err;
    }
    const host::FrameHeader& h = rx.header();
    budget.give(h.size, false);  // the caller's parcel holds it now
    if (h.type != host::FRAME_REPLY || h.seq != seq) {
        answer->setDataSize(0);
        return BAD_TYPE;
    }
    *status = static_cast<status_t>(h.code);
    // A service that refuses a request may hang up after saying so.
    *reusable = sent && *status != FAILED_TRANSACTION;
    return NO_ERROR;
}

// Sends a ping on |fd| and reads its answer within |timeoutMs| (0: no limit): NO_ERROR, or why
// there was none.
status_t pingOn(int fd, int timeoutMs) {
    Link link = {fd, -1, 1, true};
    Parcel data, reply;
    status_t status;
    bool reusable, unsent;
    return call(&link, IBinder::PING_TRANSACTION, 0, data, &reply,
                host::ReceiveBudget::largest(false, host::maxTransactionSize()), timeoutMs, &status,
                &reusable, &unsent);
}

// How long the death watch waits for a service to greet and answer the ping that tells a service
// that hung up an idle connection from one that is gone. One that does not answer in time is
// stuck, not gone: the connection is watched on, and a late answer only makes the watch look
// again. One that turns the watch away is alive too: the watch looks again after a pause that
// doubles from the first to the last.
const int kRecheckMillis = 5000;
const int kFirstRewatchMillis = 50;
const int kLastRewatchMillis = 2000;

// This process's pid, without a system call on every transaction.
pid_t selfPid() {
    uid_t uid;
    pid_t pid;
    host::processIdentity(&uid, &pid);
    return pid;
}

}  // namespace

// One transaction at a time runs on a connection. Connections belong to the process that opened
// them: a child after fork() opens its own, so that its transactions carry its credentials. Death
// notices belong to it too: a child inherits no links.
class BpBinder::State {
public:
    State(const char* path, uint64_t instance)
        : mPath(path), mOwner(selfPid()), mDead(false), mInstance(instance) {}

    ~State() {
        if (mOwner != selfPid()) return;
        for (const Link& l : mIdle) close(l.fd);
        if (mWatchId != 0) host::DeathWatch::self().unwatch(mWatchId);
    }

    // A connection for one call, greeted by this reference's instance within |timeoutMs| (0: no
    // bound): an idle one, or a new one when there is none or |fresh| says so; |*pooled| tells
    // which. As openConnection(), and DEAD_OBJECT for another instance or for an idle connection
    // that its instance hung up on before it greeted (that instance is gone).
    status_t take(bool fresh, int timeoutMs, Link* out, bool* pooled, uint32_t* refusal) {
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
        host::Opened o;
        const status_t err = open(timeoutMs, &o);
        *refusal = o.greeting;
        if (err != NO_ERROR) {
            if (o.fd >= 0) close(o.fd);
            return err;
        }
        *out = Link{o.fd, -1, 1, true};
        return NO_ERROR;
    }

    // Opens a connection as openConnection() does, and DEAD_OBJECT when another instance than
    // this reference's greets it. The first instance a reference meets is its own.
    status_t open(int timeoutMs, host::Opened* o) {
        const status_t err = host::openConnection(mPath, timeoutMs, o);
        if ((err == NO_ERROR || err == WOULD_BLOCK) && !isOwnInstance(o->instance)) {
            if (o->fd >= 0) close(o->fd);
            o->fd = -1;
            return DEAD_OBJECT;
        }
        return err;
    }

    void give(const Link& l) {
        std::lock_guard<std::mutex> guard(mLock);
        adoptAfterFork();
        if (mIdle.size() < kMaxIdleConnections) {
            mIdle.push_back(l);
        } else {
            close(l.fd);
        }
    }

    // Read on every call, without the lock; set under it.
    bool dead() const { return mDead.load(std::memory_order_acquire); }

    bool isOwnInstance(uint64_t instance) {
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
    // greets a fresh connection and answers a ping there, or turns the connection away, or is
    // too busy to answer in time; not when nobody listens, or another instance does.
    bool stillServes() {
        const int timeoutMs = host::callTimeoutMillis();
        host::Opened o;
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
    void markDead() {
        uint64_t watch;
        {
            std::lock_guard<std::mutex> guard(mLock);
            adoptAfterFork();
            if (!mDead) HB_LOGW("service at %s is gone", mPath.c_str());
            mDead = true;
            watch = mWatchId;
        }
        if (watch != 0) host::DeathWatch::self().wake(watch);
    }

    status_t link(const wp<BpBinder>& who, const sp<DeathRecipient>& recipient, void* cookie,
                  uint32_t flags);
    status_t unlink(const wp<DeathRecipient>& recipient, void* cookie, uint32_t flags,
                    wp<DeathRecipient>* outRecipient);

    const std::string mPath;
    mutable std::mutex mLock;
    String16 mDescriptor;
    bool mHaveDescriptor = false;
    std::map<const void*, void*> mObjects;

private:
    void adoptAfterFork() {
        const pid_t self = selfPid();
        if (mOwner == self) return;
        // The parent's connections: closing our copies leaves the parent's alone.
        for (const Link& l : mIdle) close(l.fd);
        mIdle.clear();
        mObituaries.clear();
        mWatchId = 0;
        mOwner = self;
    }

    // Reads the greeting of |l|, a connection made before any call (see checkService()).
    status_t greetedBy(Link* l, int timeoutMs, uint32_t* refusal) {
        uint64_t instance = 0;
        const status_t err = host::takeGreeting(l->fd, timeoutMs, refusal, &instance);
        if (err == TIMED_OUT) {
            give(*l);  // greeted later
            return TIMED_OUT;
        }
        status_t result = err == BAD_TYPE ? DEAD_OBJECT : err;
        if (err == NO_ERROR && !isOwnInstance(instance)) {
            result = DEAD_OBJECT;
        } else if (err == NO_ERROR && *refusal != host::GREETING_SERVED) {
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

    uint64_t watch(int fd, const wp<BpBinder>& who);
    uint64_t watchLater(const wp<BpBinder>& who);
    void watchEnded(const sp<BpBinder>& who, uint64_t id);
    void rewatch(uint64_t next);

    pid_t mOwner;
    std::vector<Link> mIdle;
    std::atomic<bool> mDead;
    // Under mLock: the instance this reference names (0 until it meets one; see WireFormat.h),
    // and whether another one was logged.
    uint64_t mInstance;
    bool mOtherLogged = false;

    // Held across the connect or ping that linking and watching take, never across binderDied().
    std::mutex mDeathLock;
    // Under mLock:
    host::Obituaries mObituaries;
    uint64_t mWatchId = 0;    // the death watch of the linked recipients, 0 while there is none
    bool mObitsSent = false;  // they have been told
    int mRewatchMillis = kFirstRewatchMillis;  // the pause after the watch was turned away
};

status_t BpBinder::State::link(const wp<BpBinder>& who, const sp<DeathRecipient>& recipient,
                               void* cookie, uint32_t flags) {
    if (recipient == NULL) return BAD_VALUE;
    std::lock_guard<std::mutex> linking(mDeathLock);
    {
        std::lock_guard<std::mutex> guard(mLock);
        adoptAfterFork();
        if (mDead || mObitsSent) return DEAD_OBJECT;
        if (mWatchId != 0) {
            mObituaries.add(recipient, cookie, flags);
            return NO_ERROR;
        }
    }
    // The first link: a connection of its own, which the service holds open while it lives.
    host::Opened o;
    const status_t err = open(kRecheckMillis, &o);
    uint64_t id;
    switch (err) {
        case NO_ERROR:
            id = watch(o.fd, who);
            break;
        case TIMED_OUT:  // its greeting, when it comes, makes the watch look again
            id = o.fd >= 0 ? watch(o.fd, who) : watchLater(who);
            break;
        case WOULD_BLOCK:  // turned away: alive, and watched once it lets the watch in
            id = watchLater(who);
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
        mWatchId = id;
        dead = mDead;
    }
    if (dead) host::DeathWatch::self().wake(id);  // a call found it gone meanwhile
    return NO_ERROR;
}

// As documented for the device: a NULL |recipient| with a cookie unlinks the recipient linked with
// that cookie.
status_t BpBinder::State::unlink(const wp<DeathRecipient>& recipient, void* cookie, uint32_t flags,
                                 wp<DeathRecipient>* outRecipient) {
    std::lock_guard<std::mutex> linking(mDeathLock);
    uint64_t unwatch = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        adoptAfterFork();
        if (mObitsSent) return DEAD_OBJECT;
        const status_t err = mObituaries.remove(recipient, cookie, flags, outRecipient);
        if (err != NO_ERROR) return err;
        if (mObituaries.empty()) std::swap(unwatch, mWatchId);
    }
    if (unwatch != 0) host::DeathWatch::self().unwatch(unwatch);
    return NO_ERROR;
}

uint64_t BpBinder::State::watch(int fd, const wp<BpBinder>& who) {
    return host::DeathWatch::self().watch(fd, [who](uint64_t id) {
        const sp<BpBinder> strong = who.promote();
        if (strong != NULL) strong->mState->watchEnded(strong, id);
    });
}

// Has the watch look again after a pause: a timer in the watch's set ends the watch as a hang-up
// would.
uint64_t BpBinder::State::watchLater(const wp<BpBinder>& who) {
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
    return watch(fd, who);
}

void BpBinder::State::rewatch(uint64_t next) {
    bool dead;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mWatchId = next;
        dead = mDead;
    }
    if (next != 0 && dead) host::DeathWatch::self().wake(next);
}

// The watch connection hung up, or a call found the service gone. A service may hang up a
// connection that stays idle, so unless a call found it gone, a fresh connection asks it whether
// it still lives; the one that answers is watched from then on. Only a service that is gone (no
// socket, nobody listening, a hang-up without an answer) or another instance under its name is
// dead; one that turns the connection away is not.
void BpBinder::State::watchEnded(const sp<BpBinder>& who, uint64_t id) {
    std::unique_lock<std::mutex> linking(mDeathLock);
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mWatchId != id) return;  // unlinked meanwhile
    }
    if (!dead()) {
        host::Opened o;
        const status_t err = open(kRecheckMillis, &o);
        switch (err) {
            case NO_ERROR: {
                const status_t ping = pingOn(o.fd, kRecheckMillis);
                if (ping == NO_ERROR || ping == TIMED_OUT) {
                    {
                        std::lock_guard<std::mutex> guard(mLock);
                        mRewatchMillis = kFirstRewatchMillis;
                    }
                    rewatch(watch(o.fd, who));
                    return;
                }
                close(o.fd);
                break;
            }
            case TIMED_OUT:
                rewatch(o.fd >= 0 ? watch(o.fd, who) : watchLater(who));
                return;
            case WOULD_BLOCK:
                rewatch(watchLater(who));
                return;
            case DEAD_OBJECT:
                break;
            default: {
                // Out of descriptors, say: this process cannot tell, and cannot watch on.
                HB_LOGE("cannot watch %s any more: %s", mPath.c_str(), strerror(-err));
                std::lock_guard<std::mutex> guard(mLock);
                mWatchId = 0;
                return;
            }
        }
        markDead();
    }
    host::Obituaries obituaries;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mObitsSent) return;
        mObitsSent = true;
        mWatchId = 0;
        obituaries.swap(mObituaries);
    }
    linking.unlock();
    obituaries.tell(who.get());
}

BpBinder::BpBinder(const char* socketPath, int connectedFd, uint64_t instance)
    : mState(new State(socketPath, instance)), mDriver(NULL) {
    if (connectedFd >= 0) mState->give(Link{connectedFd, -1, 1, instance != 0});
}

// On the kernel's driver every call goes to the reference the driver's transport keeps; the rest
// of this file is the socket transport's.
BpBinder::BpBinder(host::DriverRef* ref) : mState(NULL), mDriver(ref) {
    mDriver->attach(this);
}

BpBinder::~BpBinder() {
    delete mState;
    delete mDriver;
}

int32_t BpBinder::handle() const {
    return mDriver != NULL ? mDriver->handle() : -1;
}

const String16& BpBinder::getInterfaceDescriptor() const {
    if (mDriver != NULL) return mDriver->descriptor();
    {
        std::lock_guard<std::mutex> guard(mState->mLock);
        if (mState->mHaveDescriptor) return mState->mDescriptor;
    }
    Parcel data, reply;
    if (const_cast<BpBinder*>(this)->transact(INTERFACE_TRANSACTION, data, &reply) == NO_ERROR) {
        const String16 descriptor = reply.readString16();
        std::lock_guard<std::mutex> guard(mState->mLock);
        if (!mState->mHaveDescriptor) {
            mState->mDescriptor = descriptor;
            mState->mHaveDescriptor = true;
        }
        return mState->mDescriptor;
    }
    static const String16 sEmpty;
    return sEmpty;
}

bool BpBinder::isBinderAlive() const {
    if (mDriver != NULL) return mDriver->alive();
    return !mState->dead();
}

status_t BpBinder::pingBinder() {
    Parcel data, reply;
    return transact(PING_TRANSACTION, data, &reply);
}

status_t BpBinder::dump(int, const Vector<String16>&) {
    return INVALID_OPERATION;
}

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (mDriver != NULL) return mDriver->transact(code, data, reply, flags);
    if (data.ipcObjectsCount() > 0) {
        // The frames carry bytes only: a binder object would arrive as a pointer into this process.
        HB_LOGE("transaction %s to %s refused: it holds %zu binder objects, which do not cross "
                "processes on the host",
                codeName(code).c_str(), mState->mPath.c_str(), data.ipcObjectsCount());
        return INVALID_OPERATION;
    }
    const uint32_t oneway = flags & FLAG_ONEWAY;
    // The largest request the service's receive buffer could ever take: anything larger is
    // refused here, before a byte is sent, as a device's driver refuses it.
    const size_t setting = host::maxTransactionSize();
    const size_t limit = host::ReceiveBudget::largest(oneway != 0, setting);
    if (data.dataSize() > limit) {
        HB_LOGE("%stransaction of %zu bytes refused: the limit is %zu", oneway ? "one-way " : "",
                data.dataSize(), limit);
        return FAILED_TRANSACTION;
    }
    if (mState->dead()) return DEAD_OBJECT;

    // The reply goes straight into the caller's parcel; a one-way call's answer, which only says
    // whether the service took it, into none of the caller's.
    std::optional<Parcel> discarded;
    Parcel* answer = reply;
    if (reply == NULL || oneway != 0) answer = &discarded.emplace();
    const int timeoutMs = host::callTimeoutMillis();
    const long long start = host::monotonicMillis();
    // Turned away, the call tries again within its timeout, or for a few seconds without one.
    const long long patience = timeoutMs > 0 ? timeoutMs : kTurnedAwayPatienceMillis;
    int retryMs = kFirstRetryMillis;
    status_t status = NO_ERROR;
    bool reusable = false;
    Link link;
    status_t err;
    // Turned away until the time is up: FAILED_TRANSACTION, not a death and not a timeout.
    uint32_t refused = host::GREETING_SERVED;
    auto turnedAway = [&] {
        HB_LOGE("call %s to %s failed: turned away for %lld ms (%s)", codeName(code).c_str(),
                mState->mPath.c_str(), host::monotonicMillis() - start,
                host::greetingReason(refused));
        return FAILED_TRANSACTION;
    };
    for (bool fresh = false;;) {
        // One bound for the whole call: connecting, the greeting, the request and its reply.
        int left = 0;
        if (timeoutMs > 0) {
            const long long rest = timeoutMs - (host::monotonicMillis() - start);
            left = rest > 0 ? static_cast<int>(rest) : 1;
        }
        bool pooled;
        uint32_t refusal = host::GREETING_SERVED;
        err = mState->take(fresh, left, &link, &pooled, &refusal);
        fresh = true;
        if (err == WOULD_BLOCK) {
            refused = refusal;
            const long long waited = host::monotonicMillis() - start;
            if (waited >= patience) return turnedAway();
            const long long pauseMs = patience - waited < retryMs ? patience - waited : retryMs;
            usleep(static_cast<useconds_t>(pauseMs * 1000));
            retryMs = retryMs * 2 < kLastRetryMillis ? retryMs * 2 : kLastRetryMillis;
            if (host::monotonicMillis() - start >= patience) return turnedAway();
            continue;
        }
        // Its time ran out on a try after a turn-away: still turned away, as far as it knows.
        if (err == TIMED_OUT && refused != host::GREETING_SERVED) return turnedAway();
        if (err == DEAD_OBJECT) {
            mState->markDead();
            return DEAD_OBJECT;
        }
        if (err == TIMED_OUT) {
            HB_LOGW("call %s to %s timed out after %d ms", codeName(code).c_str(),
                    mState->mPath.c_str(), timeoutMs);
            return TIMED_OUT;
        }
        if (err != NO_ERROR) {
            if (err != PERMISSION_DENIED) {
                HB_LOGE("cannot connect to %s: %s", mState->mPath.c_str(), strerror(-err));
            }
            return err;  // out of descriptors and the like: this process's trouble
        }
        bool unsent;
        err = call(&link, code, oneway, data, answer, host::ReceiveBudget::largest(false, setting),
                   left, &status, &reusable, &unsent);
        // A service closes a connection that stayed idle too long; the call goes on another,
        // which its instance must greet before the request goes out again.
        if (!(unsent && pooled)) break;
        close(link.fd);
    }
    if (err == NO_ERROR) {
        if (reusable) {
            mState->give(link);
        } else {
            close(link.fd);
        }
        return status;
    }
    close(link.fd);
    switch (err) {
        case TIMED_OUT:
            HB_LOGW("call %s to %s timed out after %d ms", codeName(code).c_str(),
                    mState->mPath.c_str(), timeoutMs);
            return TIMED_OUT;
        case FAILED_TRANSACTION:
            HB_LOGE("reply to call %s refused: it does not fit this process's receive buffer "
                    "(limit %zu)",
                    codeName(code).c_str(), host::ReceiveBudget::largest(false, setting));
            return FAILED_TRANSACTION;
        case BAD_TYPE:
        case UNKNOWN_ERROR:
        case NO_MEMORY:
            HB_LOGE("connection to %s dropped: %s", mState->mPath.c_str(),
                    err == BAD_TYPE ? "an answer that is not this call's"
                                    : host::frameErrorName(err));
            break;
        default:
            break;
    }
    // The connection is lost. Whether the service is too decides what later calls get.
    if (!mState->stillServes()) mState->markDead();
    return DEAD_OBJECT;
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t flags) {
    if (mDriver != NULL) return mDriver->linkToDeath(recipient, cookie, flags);
    return mState->link(this, recipient, cookie, flags);
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t flags,
                                 wp<DeathRecipient>* outRecipient) {
    if (mDriver != NULL) return mDriver->unlinkToDeath(recipient, cookie, flags, outRecipient);
    return mState->unlink(recipient, cookie, flags, outRecipient);
}

void BpBinder::attachObject(const void* objectID, void* object, void*, object_cleanup_func) {
    if (mDriver != NULL) return mDriver->attachObject(objectID, object);
    std::lock_guard<std::mutex> guard(mState->mLock);
    mState->mObjects[objectID] = object;
}

void* BpBinder::findObject(const void* objectID) const {
    if (mDriver != NULL) return mDriver->findObject(objectID);
    std::lock_guard<std::mutex> guard(mState->mLock);
    auto it = mState->mObjects.find(objectID);
    return it == mState->mObjects.end() ? NULL : it->second;
}

void BpBinder::detachObject(const void* objectID) {
    if (mDriver != NULL) return mDriver->detachObject(objectID);
    std::lock_guard<std::mutex> guard(mState->mLock);
    mState->mObjects.erase(objectID);
}

BpBinder* BpBinder::remoteBinder() {
    return this;
}

}  // namespace android
