/*
 * Private to the stand-in: what a BpBinder holds of a service over the socket transport. The
 * path of its socket, the instance it names, the connections it keeps for reuse, and the death
 * watch of its linked recipients (DeathWatch.h).
 *
 * One transaction at a time runs on a connection. Connections belong to the process that opened
 * them: a child after fork() opens its own, so that its transactions carry its credentials. Death
 * notices belong to it too: a child inherits no links.
 */
#ifndef ANDROID_HOST_SOCKET_REF_H
#define ANDROID_HOST_SOCKET_REF_H

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <binder/BpBinder.h>

#include "BinderDirectory.h"
#include "SocketCall.h"
#include "base/Obituaries.h"
#include "base/RemoteRef.h"

namespace android {
namespace host {

class SocketRef : public RemoteRef {
public:
    // The service listening at |path|. |connectedFd|, when not -1, is a connection to it that
    // the reference takes over. |instance|, when not 0, is the service instance that greeted
    // that connection (or turned it away), which the reference names from then on; otherwise
    // the first instance it meets.
    explicit SocketRef(const std::string& path, int connectedFd = -1, uint64_t instance = 0);
    virtual ~SocketRef();

    virtual void attach(BpBinder* owner) { mOwner = owner; }
    virtual int32_t handle() const { return -1; }
    virtual bool alive() const { return !dead(); }
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    virtual status_t linkToDeath(const sp<IBinder::DeathRecipient>& recipient, void* cookie,
                                 uint32_t flags);
    virtual status_t unlinkToDeath(const wp<IBinder::DeathRecipient>& recipient, void* cookie,
                                   uint32_t flags, wp<IBinder::DeathRecipient>* outRecipient);

private:
    SocketRef(const SocketRef&);
    SocketRef& operator=(const SocketRef&);

    // Read on every call, without the lock; set under it.
    bool dead() const { return mDead.load(std::memory_order_acquire); }

    status_t take(bool fresh, int timeoutMs, Link* out, bool* pooled, uint32_t* refusal);
    status_t open(int timeoutMs, Opened* o);
    void give(const Link& l);
    bool isOwnInstance(uint64_t instance);
    bool stillServes();
    void markDead();
    void adoptAfterFork();
    status_t greetedBy(Link* l, int timeoutMs, uint32_t* refusal);

    uint64_t watch(int fd);
    uint64_t watchLater();
    void watchEnded(const sp<BpBinder>& who, uint64_t id);
    void rewatch(uint64_t next);

    const std::string mPath;
    BpBinder* mOwner = NULL;
    mutable std::mutex mLock;
    pid_t mProcess;  // the process whose connections these are
    std::vector<Link> mIdle;
    std::atomic<bool> mDead;
    // Under mLock: the instance this reference names (0 until it meets one; see WireFormat.h),
    // and whether another one was logged.
    uint64_t mInstance;
    bool mOtherLogged = false;

    // Held across the connect or ping that linking and watching take, never across binderDied().
    std::mutex mDeathLock;
    // Under mLock: the recipients, with the death watch's id as their token, and the pause after
    // the watch was turned away.
    Obituaries mObituaries;
    int mRewatchMillis;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_SOCKET_REF_H
