/*
 * Private to the stand-in: how a client learns that a service it links to has died. Each linked
 * reference gives the watch a connection of its own to the service, on which nothing is sent;
 * the kernel hangs it up when the service process ends (or closes it), and the watch runs the
 * reference's handler. Transactions never touch it, so it costs nothing per call.
 *
 * The handlers run on a Binder thread of the process's pool once the process runs one
 * (startThreadPool() or joinThreadPool()); until then on the one watcher thread, "BinderDeath",
 * that the first watch starts. A watcher thread that is running when the pool starts hands over
 * to the pool and ends. A child after fork() inherits no watches.
 */
#ifndef ANDROID_HOST_DEATH_WATCH_H
#define ANDROID_HOST_DEATH_WATCH_H

#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>

namespace android {
namespace host {

class DeathWatch {
public:
    typedef std::function<void(uint64_t id)> Handler;

    static DeathWatch& self();

    // Takes over |fd|, a connection to a service (or a timer), and watches it. When the peer
    // hangs up, sends anything, the timer fires, or wake() is called, the watch ends: |fd| is
    // closed and |handler| runs once, with the id this returned, without any lock of the watch held
    // (it may watch again). 0, with |fd| closed and errno set, when it cannot be watched.
    uint64_t watch(int fd, Handler handler);

    // Ends the watch |id| without running its handler; nothing when it has ended already.
    void unwatch(uint64_t id);

    // Ends the watch |id| as if its peer had hung up; nothing when it has ended already.
    void wake(uint64_t id);

    // From now on the handlers run on the threads of the pool.
    void poolStarted();

private:
    struct Entry {
        int fd;
        Handler handler;
    };

    DeathWatch();
    DeathWatch(const DeathWatch&);
    DeathWatch& operator=(const DeathWatch&);

    bool ensureSetLocked();
    void handToPoolLocked();
    void runWatcher();
    void drain();
    static void drainForPool();
    static void forkPrepare();
    static void forkParent();
    static void forkChild();

    std::mutex mLock;
    int mEpoll;   // the watched connections
    int mWakeFd;  // an eventfd: tells the watcher thread that the pool took over
    bool mThreadStarted;
    bool mPool;      // handlers run on the pool
    bool mInServer;  // the pool's epoll set holds mEpoll
    uint64_t mNextId;
    std::map<uint64_t, Entry> mWatches;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DEATH_WATCH_H
