#include <binder/BpBinder.h>

#include <errno.h>
#include <string.h>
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

#include "CallingContext.h"
#include "Clock.h"
#include "HostLog.h"
#include "driver/DriverRef.h"
#include "transport/BinderDirectory.h"
#include "transport/Connection.h"
#include "transport/DeathWatch.h"
#include "transport/ReceiveBudget.h"
#include "transport/Settings.h"

namespace android {

namespace {

// Idle connections kept for reuse; a thread that finds none opens its own.
const size_t kMaxIdleConnections = 8;

// What a failed connect() says when nobody serves the socket any more.
bool gone(int err) {
    return err == ECONNREFUSED || err == ENOENT || err == ENOTDIR;
}

// One connection to the service, the timeout its socket has now (-1: set for one call), and the
// number of its next request, which the reply carries back. Numbered per connection: threads
// calling at once share no counter.
struct Link {
    int fd;
    int timeoutMs;
    uint32_t seq;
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
    Link link = {fd, 0, 1};
    Parcel data, reply;
    status_t status;
    bool reusable, unsent;
    return call(&link, IBinder::PING_TRANSACTION, 0, data, &reply,
                host::ReceiveBudget::largest(false, host::maxTransactionSize()), timeoutMs, &status,
                &reusable, &unsent);
}

// A fresh connection that takes a ping and answers it: a process that is going away may still
// accept a connection for a moment, but it answers nothing.
bool answersPing(const std::string& path) {
    const int fd = host::connectTo(path);
    if (fd < 0) return !gone(errno);
    const bool ok = pingOn(fd, host::callTimeoutMillis()) == NO_ERROR;
    close(fd);
    return ok;
}

// How long the death watch waits for a service to answer the ping that tells a service that hung
// up an idle connection from one that is gone. One that does not answer in time is stuck, not
// gone: the connection is watched on, and a late answer only makes the watch look again.
const int kRecheckMillis = 5000;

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
    explicit State(const char* path) : mPath(path), mOwner(selfPid()), mDead(false) {}

    ~State() {
        if (mOwner != selfPid()) return;
        for (const Link& l : mIdle) close(l.fd);
        if (mWatchId != 0) host::DeathWatch::self().unwatch(mWatchId);
    }

    // An idle connection, or a new one when there is none or |fresh| says so; |*pooled| tells
    // which it is.
    Link take(bool fresh, bool* pooled) {
        *pooled = false;
        if (!fresh) {
            std::lock_guard<std::mutex> guard(mLock);
            adoptAfterFork();
            if (!mIdle.empty()) {
                const Link l = mIdle.back();
                mIdle.pop_back();
                *pooled = true;
                return l;
            }
        }
        return Link{host::connectTo(mPath), 0, 1};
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
    struct Obituary {
        wp<DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };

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

    uint64_t watch(int fd, const wp<BpBinder>& who);
    void watchEnded(const sp<BpBinder>& who, uint64_t id);

    pid_t mOwner;
    std::vector<Link> mIdle;
    std::atomic<bool> mDead;

    // Held across the connect or ping that linking and watching take, never across binderDied().
    std::mutex mDeathLock;
    // Under mLock:
    std::vector<Obituary> mObituaries;
    uint64_t mWatchId = 0;    // the death watch of the linked recipients, 0 while there is none
    bool mObitsSent = false;  // they have been told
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
            mObituaries.push_back(Obituary{recipient, cookie, flags});
            return NO_ERROR;
        }
    }
    // The first link: a connection of its own, which the service holds open while it lives.
    const int fd = host::connectTo(mPath);
    if (fd < 0) {
        const int err = errno;
        if (gone(err)) {
            markDead();
            return DEAD_OBJECT;
        }
        HB_LOGE("cannot watch %s: %s", mPath.c_str(), strerror(err));
        return -err;
    }
    const uint64_t id = watch(fd, who);
    if (id == 0) return -errno;
    bool dead;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mObituaries.push_back(Obituary{recipient, cookie, flags});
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
        auto it = mObituaries.begin();
        for (; it != mObituaries.end(); ++it) {
            const bool byRecipient = recipient.unsafe_get() != NULL ? it->recipient == recipient
                                                                    : it->cookie == cookie;
            if (byRecipient && it->flags == flags) break;
        }
        if (it == mObituaries.end()) return NAME_NOT_FOUND;
        if (outRecipient != NULL) *outRecipient = it->recipient;
        mObituaries.erase(it);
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

// The watch connection hung up, or a call found the service gone. A service may hang up a
// connection that stays idle, so unless a call found it gone, a fresh connection asks it whether
// it still lives; the one that answers is watched from then on.
void BpBinder::State::watchEnded(const sp<BpBinder>& who, uint64_t id) {
    std::unique_lock<std::mutex> linking(mDeathLock);
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mWatchId != id) return;  // unlinked meanwhile
    }
    if (!dead()) {
        const int fd = host::connectTo(mPath);
        const int connectErr = errno;
        status_t err = DEAD_OBJECT;
        if (fd >= 0) {
            err = pingOn(fd, kRecheckMillis);
        } else if (!gone(connectErr)) {
            // Out of descriptors, say: this process cannot tell, and cannot watch on.
            HB_LOGE("cannot watch %s any more: %s", mPath.c_str(), strerror(connectErr));
            std::lock_guard<std::mutex> guard(mLock);
            mWatchId = 0;
            return;
        }
        if (err == NO_ERROR || err == TIMED_OUT) {
            const uint64_t next = watch(fd, who);
            bool dead;
            {
                std::lock_guard<std::mutex> guard(mLock);
                mWatchId = next;
                dead = mDead;
            }
            if (next != 0 && dead) host::DeathWatch::self().wake(next);
            return;
        }
        if (fd >= 0) close(fd);
        markDead();
    }
    std::vector<Obituary> obituaries;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mObitsSent) return;
        mObitsSent = true;
        mWatchId = 0;
        obituaries.swap(mObituaries);
    }
    linking.unlock();
    const wp<IBinder> binder(who.get());
    for (const Obituary& o : obituaries) {
        const sp<DeathRecipient> recipient = o.recipient.promote();
        if (recipient != NULL) recipient->binderDied(binder);
    }
}

BpBinder::BpBinder(const char* socketPath, int connectedFd)
    : mState(new State(socketPath)), mDriver(NULL) {
    if (connectedFd >= 0) mState->give(Link{connectedFd, 0, 1});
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
        HB_LOGE("transaction %u to %s refused: it holds %zu binder objects, which do not cross "
                "processes on the host",
                code, mState->mPath.c_str(), data.ipcObjectsCount());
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
    status_t status = NO_ERROR;
    bool reusable = false;
    Link link;
    status_t err;
    for (bool fresh = false;; fresh = true) {
        bool pooled;
        link = mState->take(fresh, &pooled);
        if (link.fd < 0) {
            const int saved = errno;
            if (gone(saved)) {
                mState->markDead();
                return DEAD_OBJECT;
            }
            HB_LOGE("cannot connect to %s: %s", mState->mPath.c_str(), strerror(saved));
            return -saved;  // out of descriptors and the like: this process's trouble
        }
        bool unsent;
        err = call(&link, code, oneway, data, answer, host::ReceiveBudget::largest(false, setting),
                   timeoutMs, &status, &reusable, &unsent);
        // A service closes a connection that stayed idle too long; the call goes on another.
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
            HB_LOGW("call %u to %s timed out after %d ms", code, mState->mPath.c_str(), timeoutMs);
            return TIMED_OUT;
        case FAILED_TRANSACTION:
            HB_LOGE("reply to call %u refused: it does not fit this process's receive buffer "
                    "(limit %zu)",
                    code, host::ReceiveBudget::largest(false, setting));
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
    if (!answersPing(mState->mPath)) mState->markDead();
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
