#include <binder/BpBinder.h>

#include <errno.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <binder/Parcel.h>

#include "CallingContext.h"
#include "HostLog.h"
#include "transport/BinderDirectory.h"
#include "transport/Connection.h"
#include "transport/DeathWatch.h"
#include "transport/Settings.h"

namespace android {

namespace {

// Idle connections kept for reuse; a thread that finds none opens its own.
const size_t kMaxIdleConnections = 8;

// What a failed connect() says when nobody serves the socket any more.
bool gone(int err) {
    return err == ECONNREFUSED || err == ENOENT || err == ENOTDIR;
}

// Sends a ping on |fd| and reads its answer: NO_ERROR, or why there was none.
status_t pingOn(int fd, size_t limit) {
    host::FrameHeader header;
    Parcel reply;
    status_t err =
            host::writeFrame(fd, host::FRAME_TRANSACTION, IBinder::PING_TRANSACTION, 0, NULL, 0);
    if (err == NO_ERROR) err = host::readFrame(fd, limit, &header, &reply);
    if (err == NO_ERROR && header.type != host::FRAME_REPLY) err = BAD_TYPE;
    return err;
}

// A fresh connection that takes a ping and answers it: a process that is going away may still
// accept a connection for a moment, but it answers nothing.
bool answersPing(const std::string& path, size_t limit) {
    const int fd = host::connectTo(path);
    if (fd < 0) return !gone(errno);
    const bool ok = pingOn(fd, limit) == NO_ERROR;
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
        for (int fd : mIdle) close(fd);
        if (mWatchId != 0) host::DeathWatch::self().unwatch(mWatchId);
    }

    int take() {
        {
            std::lock_guard<std::mutex> guard(mLock);
            adoptAfterFork();
            if (!mIdle.empty()) {
                const int fd = mIdle.back();
                mIdle.pop_back();
                return fd;
            }
        }
        return host::connectTo(mPath);
    }

    void give(int fd) {
        std::lock_guard<std::mutex> guard(mLock);
        adoptAfterFork();
        if (mIdle.size() < kMaxIdleConnections) {
            mIdle.push_back(fd);
        } else {
            close(fd);
        }
    }

    bool dead() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mDead;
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
    struct Obituary {
        wp<DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };

    void adoptAfterFork() {
        const pid_t self = selfPid();
        if (mOwner == self) return;
        // The parent's connections: closing our copies leaves the parent's alone.
        for (int fd : mIdle) close(fd);
        mIdle.clear();
        mObituaries.clear();
        mWatchId = 0;
        mOwner = self;
    }

    uint64_t watch(int fd, const wp<BpBinder>& who);
    void watchEnded(const sp<BpBinder>& who, uint64_t id);

    pid_t mOwner;
    std::vector<int> mIdle;
    bool mDead;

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
            host::setTimeouts(fd, kRecheckMillis, kRecheckMillis);
            err = pingOn(fd, host::maxTransactionSize());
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

BpBinder::BpBinder(const char* socketPath, int connectedFd) : mState(new State(socketPath)) {
    if (connectedFd >= 0) mState->give(connectedFd);
}

BpBinder::~BpBinder() {
    delete mState;
}

const String16& BpBinder::getInterfaceDescriptor() const {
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
    if (data.ipcObjectsCount() > 0) {
        // The frames carry bytes only: a binder object would arrive as a pointer into this process.
        HB_LOGE("transaction %u to %s refused: it holds %zu binder objects, which do not cross "
                "processes on the host",
                code, mState->mPath.c_str(), data.ipcObjectsCount());
        return INVALID_OPERATION;
    }
    const size_t limit = host::maxTransactionSize();
    if (data.dataSize() > limit) {
        HB_LOGE("transaction of %zu bytes refused: the limit is %zu", data.dataSize(), limit);
        return FAILED_TRANSACTION;
    }
    if (mState->dead()) return DEAD_OBJECT;

    const int fd = mState->take();
    if (fd < 0) {
        const int err = errno;
        if (gone(err)) {
            mState->markDead();
            return DEAD_OBJECT;
        }
        HB_LOGE("cannot connect to %s: %s", mState->mPath.c_str(), strerror(err));
        return -err;  // out of descriptors and the like: this process's trouble
    }
    const uint32_t oneway = flags & FLAG_ONEWAY;
    const status_t sent = host::writeFrame(fd, host::FRAME_TRANSACTION, code, oneway, data.data(),
                                           data.dataSize());
    if (sent == NO_ERROR && oneway != 0) {
        mState->give(fd);
        return NO_ERROR;
    }

    // Even when sending failed, the service may have answered before it hung up (a request it
    // refused for its size). The reply goes straight into the caller's parcel; one that did not
    // come leaves it empty.
    host::FrameHeader header;
    Parcel discarded;
    Parcel* const answer = reply != NULL ? reply : &discarded;
    status_t err = host::readFrame(fd, limit, &header, answer);
    if (err == NO_ERROR && header.type != host::FRAME_REPLY) err = BAD_TYPE;
    if (err == NO_ERROR) {
        // A service that refused a request for its size hangs up after saying so.
        if (sent == NO_ERROR && static_cast<status_t>(header.code) != FAILED_TRANSACTION) {
            mState->give(fd);
        } else {
            close(fd);
        }
        return static_cast<status_t>(header.code);
    }
    answer->setDataSize(0);
    close(fd);
    if (err == FAILED_TRANSACTION) {
        HB_LOGE("reply of %u bytes refused: the limit is %zu", header.size, limit);
        return FAILED_TRANSACTION;
    }
    if (err == BAD_TYPE || err == TIMED_OUT || err == UNKNOWN_ERROR) {
        HB_LOGE("connection to %s dropped: %s", mState->mPath.c_str(), host::frameErrorName(err));
    }
    // The connection is lost. Whether the service is too decides what later calls get.
    if (!answersPing(mState->mPath, limit)) mState->markDead();
    return DEAD_OBJECT;
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t flags) {
    return mState->link(this, recipient, cookie, flags);
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t flags,
                                 wp<DeathRecipient>* outRecipient) {
    return mState->unlink(recipient, cookie, flags, outRecipient);
}

void BpBinder::attachObject(const void* objectID, void* object, void*, object_cleanup_func) {
    std::lock_guard<std::mutex> guard(mState->mLock);
    mState->mObjects[objectID] = object;
}

void* BpBinder::findObject(const void* objectID) const {
    std::lock_guard<std::mutex> guard(mState->mLock);
    auto it = mState->mObjects.find(objectID);
    return it == mState->mObjects.end() ? NULL : it->second;
}

void BpBinder::detachObject(const void* objectID) {
    std::lock_guard<std::mutex> guard(mState->mLock);
    mState->mObjects.erase(objectID);
}

BpBinder* BpBinder::remoteBinder() {
    return this;
}

}  // namespace android
