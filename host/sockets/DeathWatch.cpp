#include "DeathWatch.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <thread>
#include <utility>
#include <vector>

#include "Server.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

namespace {

const char kWatcherName[] = "BinderDeath";
const int kMaxEvents = 16;

}  // namespace

DeathWatch& DeathWatch::self() {
    static DeathWatch* sWatch = [] {
        DeathWatch* w = new DeathWatch;  // never destroyed: its threads outlive main()
        pthread_atfork(&DeathWatch::forkPrepare, &DeathWatch::forkParent, &DeathWatch::forkChild);
        return w;
    }();
    return *sWatch;
}

DeathWatch::DeathWatch()
    : mEpoll(-1), mWakeFd(-1), mThreadStarted(false), mPool(false), mInServer(false), mNextId(1) {}

uint64_t DeathWatch::watch(int fd, Handler handler) {
    std::lock_guard<std::mutex> guard(mLock);
    if (!ensureSetLocked()) {
        const int err = errno;
        close(fd);
        errno = err;
        return 0;
    }
    const uint64_t id = mNextId++;
    epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = id;
    if (epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        const int err = errno;
        HB_LOGE("cannot watch a service: epoll_ctl: %s", strerror(err));
        close(fd);
        errno = err;
        return 0;
    }
    mWatches[id] = Entry{fd, std::move(handler)};
    if (!mPool && !mThreadStarted) {
        mThreadStarted = true;
        std::thread watcher([this] { runWatcher(); });
        pthread_setname_np(watcher.native_handle(), kWatcherName);
        watcher.detach();
    }
    return id;
}

void DeathWatch::unwatch(uint64_t id) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mWatches.find(id);
    if (it == mWatches.end()) return;
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, it->second.fd, NULL);
    close(it->second.fd);
    mWatches.erase(it);
}

void DeathWatch::wake(uint64_t id) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mWatches.find(id);
    if (it == mWatches.end()) return;
    // Our own end shut down reads as a hang-up to the epoll set; a timer (a watch that waits to
    // look again) is made to fire now.
    if (shutdown(it->second.fd, SHUT_RDWR) != 0 && errno == ENOTSOCK) {
        const itimerspec now = {{0, 0}, {0, 1}};
        timerfd_settime(it->second.fd, 0, &now, NULL);
    }
}

void DeathWatch::poolStarted() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mPool) return;
    mPool = true;
    if (mEpoll >= 0) handToPoolLocked();
}

// The set is made at the first watch, so that a process that links to nothing has none.
bool DeathWatch::ensureSetLocked() {
    if (mEpoll >= 0) return true;
    mEpoll = epoll_create1(EPOLL_CLOEXEC);
    mWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mEpoll < 0 || mWakeFd < 0) {
        const int err = errno;
        HB_LOGE("cannot watch services: %s", strerror(err));
        if (mEpoll >= 0) close(mEpoll);
        if (mWakeFd >= 0) close(mWakeFd);
        mEpoll = mWakeFd = -1;
        errno = err;
        return false;
    }
    if (mPool) handToPoolLocked();
    return true;
}

// The pool's epoll set holds the watch's, which is readable while a watched connection is, and a
// Binder thread that wakes for it runs drainForPool(). The watcher thread, if any, then ends.
void DeathWatch::handToPoolLocked() {
    if (!mInServer) {
        mInServer = true;
        Server::self().watchReady(mEpoll, &DeathWatch::drainForPool);
    }
    if (mThreadStarted) {
        const uint64_t one = 1;
        if (write(mWakeFd, &one, sizeof(one)) < 0) HB_LOGE("eventfd: %s", strerror(errno));
    }
}

void DeathWatch::runWatcher() {
    int epoll, wakeFd;
    {
        std::lock_guard<std::mutex> guard(mLock);
        epoll = mEpoll;
        wakeFd = mWakeFd;
    }
    for (;;) {
        pollfd fds[2] = {{epoll, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            HB_LOGE("death watch: poll: %s", strerror(errno));
            return;
        }
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mPool) {
                mThreadStarted = false;
                return;  // what is ready now is the pool's
            }
        }
        drain();
    }
}

// Each ended watch leaves the set under the lock, so that only one thread runs its handler.
void DeathWatch::drain() {
    std::vector<std::pair<uint64_t, Handler>> ended;
    {
        std::lock_guard<std::mutex> guard(mLock);
        epoll_event events[kMaxEvents];
        const int n = epoll_wait(mEpoll, events, kMaxEvents, 0);
        for (int i = 0; i < n; ++i) {
            auto it = mWatches.find(events[i].data.u64);
            if (it == mWatches.end()) continue;
            epoll_ctl(mEpoll, EPOLL_CTL_DEL, it->second.fd, NULL);
            close(it->second.fd);
            ended.push_back(std::make_pair(it->first, std::move(it->second.handler)));
            mWatches.erase(it);
        }
    }
    for (auto& e : ended) e.second(e.first);
}

void DeathWatch::drainForPool() {
    self().drain();
}

void DeathWatch::forkPrepare() {
    self().mLock.lock();
}

void DeathWatch::forkParent() {
    self().mLock.unlock();
}

// The child has none of the parent's threads, and its copies of the watched connections are the
// parent's business.
void DeathWatch::forkChild() {
    DeathWatch& w = self();
    for (auto& e : w.mWatches) close(e.second.fd);
    w.mWatches.clear();
    if (w.mEpoll >= 0) close(w.mEpoll);
    if (w.mWakeFd >= 0) close(w.mWakeFd);
    w.mEpoll = w.mWakeFd = -1;
    w.mThreadStarted = w.mPool = w.mInServer = false;
    w.mLock.unlock();
}

}  // namespace host
}  // namespace android
