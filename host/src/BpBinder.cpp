#include <binder/BpBinder.h>

#include <errno.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <binder/Parcel.h>

#include "CallingContext.h"
#include "HostLog.h"
#include "transport/BinderDirectory.h"
#include "transport/Connection.h"
#include "transport/Settings.h"

namespace android {

namespace {

// Idle connections kept for reuse; a thread that finds none opens its own.
const size_t kMaxIdleConnections = 8;

// What a failed connect() says when nobody serves the socket any more.
bool gone(int err) {
    return err == ECONNREFUSED || err == ENOENT || err == ENOTDIR;
}

// A fresh connection that takes a ping and answers it: a process that is going away may still
// accept a connection for a moment, but it answers nothing.
bool answersPing(const std::string& path, size_t limit) {
    const int fd = host::connectTo(path);
    if (fd < 0) return !gone(errno);
    host::FrameHeader header;
    Parcel reply;
    const bool ok = host::writeFrame(fd, host::FRAME_TRANSACTION, IBinder::PING_TRANSACTION, 0,
                                     NULL, 0) == NO_ERROR &&
                    host::readFrame(fd, limit, &header, &reply) == NO_ERROR &&
                    header.type == host::FRAME_REPLY;
    close(fd);
    return ok;
}

// This process's pid, without a system call on every transaction.
pid_t selfPid() {
    uid_t uid;
    pid_t pid;
    host::processIdentity(&uid, &pid);
    return pid;
}

}  // namespace

// One transaction at a time runs on a connection. Connections belong to the process that opened
// them: a child after fork() opens its own, so that its transactions carry its credentials.
class BpBinder::State {
public:
    explicit State(const char* path) : mPath(path), mOwner(selfPid()), mDead(false) {}

    ~State() {
        if (mOwner != selfPid()) return;
        for (int fd : mIdle) close(fd);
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

    void markDead() {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mDead) HB_LOGW("service at %s is gone", mPath.c_str());
        mDead = true;
    }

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
        for (int fd : mIdle) close(fd);
        mIdle.clear();
        mOwner = self;
    }

    pid_t mOwner;
    std::vector<int> mIdle;
    bool mDead;
};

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

status_t BpBinder::linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) {
    return INVALID_OPERATION;
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t, wp<DeathRecipient>*) {
    return INVALID_OPERATION;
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
