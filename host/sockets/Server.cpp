// Every socket sits in one epoll set in one-shot mode, so exactly one thread at a time owns a
// connection. A connection that is idle, in the middle of a frame or waiting for its client to
// take a reply waits in the set, not in a thread: a thread reads what has come, runs a
// transaction only once its whole frame is there, and sends the reply without waiting. A timer
// in the same set has one thread now and then look for connections past their deadlines.
#include "Server.h"

#include <errno.h>
#include <malloc.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <binder/Parcel.h>

#include "BinderDirectory.h"
#include "Endpoint.h"
#include "base/Clock.h"
#include "base/HandOver.h"
#include "base/Settings.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

namespace {

// How long a thread waits on its connection for the client's next call.
const int kStayMillis = 10;

// What a listening socket queues (listen()'s backlog). A thread woken for it accepts everything
// waiting, so that a client queued behind a crowd of others waits for one turn of a thread only,
// not for a turn of every connection the crowd has in the epoll set; up to twice the queue, so that
// a crowd that keeps it full does not keep the thread for ever.
const int kListenBacklog = 128;
const int kAcceptMost = 2 * kListenBacklog;

// A buffer this large, once freed, has the next tick give the heaps' free memory back to the
// system, all but kKeptHeap at the top of the main one. (Each thread's heap keeps its top as glibc
// decides, about twice the largest block it has freed: mapping every large buffer for itself
// instead, with a fixed M_MMAP_THRESHOLD, made calls of 256 KiB to 1 MiB three to five times
// slower, the library's own copies of them included.)
const size_t kTrimAbove = 64 * 1024;
const size_t kKeptHeap = 256 * 1024;
// And while there are connections, at most this often whatever was freed, and once more when the
// last one goes: many small blocks freed on many threads (a flood of refused calls) leave whole
// pages free in every thread's heap.
const long long kTrimEveryMs = 1000;

}  // namespace

Server& Server::self() {
    static Server* sServer = new Server;  // never destroyed: Binder threads outlive main()
    return *sServer;
}

Server::Server() : mEpoll(epoll_create1(EPOLL_CLOEXEC)), mTimer(NULL), mTicking(false) {
    if (mEpoll < 0) HB_LOGE("epoll_create1: %s", strerror(errno));
}

status_t Server::publish(const std::string& path, const std::string& name,
                         const sp<IBinder>& binder) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping.load()) return INVALID_OPERATION;
    if (mServices.count(name) != 0) return ALREADY_EXISTS;
    NameClaim claim(path, name);  // no other process takes the socket while this one does
    if (claim.status() != NO_ERROR) return claim.status();
    status_t err = reclaimSocketPath(path, name);
    if (err != NO_ERROR) return err;

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -errno;
    // Accepted sockets inherit it, so that the kernel names the sender of every byte, even of
    // those that come before accept() returns.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd, kListenBacklog) != 0) {
        const int saved = errno;
        HB_LOGE("cannot publish \"%s\" at %s: %s", name.c_str(), path.c_str(), strerror(saved));
        close(fd);
        return saved == EADDRINUSE ? ALREADY_EXISTS : -saved;
    }
    // Who may connect is the directory's business; who may call is the service's, by uid.
    chmod(path.c_str(), 0666);

    claim.keep();
    mAdmission.keepReserve();
    if (mTimer == NULL) {
        const int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (tfd < 0) HB_LOGE("timerfd_create: %s", strerror(errno));
        mTimer = new Endpoint(Endpoint::TIMER, tfd, NULL, std::string());
        arm(mTimer, EPOLLIN, EPOLL_CTL_ADD);
    }

    mServices[name] = binder;
    Endpoint* const e = new Endpoint(Endpoint::LISTENER, fd, binder, name);
    e->path = path;
    e->instance = Admission::newInstance();
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        e->dev = st.st_dev;
        e->ino = st.st_ino;
    }
    mListeners.push_back(e);
    arm(e, EPOLLIN, EPOLL_CTL_ADD);
    return NO_ERROR;
}

sp<IBinder> Server::localService(const std::string& name) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mServices.find(name);
    return it == mServices.end() ? sp<IBinder>() : it->second;
}

void Server::localServiceNames(std::vector<std::string>* out) {
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& s : mServices) out->push_back(s.first);
}

void Server::watchReady(int fd, void (*ready)()) {
    Endpoint* const e = new Endpoint(Endpoint::WATCH, fd, NULL, std::string());
    e->ready = ready;
    arm(e, EPOLLIN, EPOLL_CTL_ADD);
}

void Server::serve() {
    mFrames.threadJoined();
    for (;;) {
        epoll_event ev;
        const int n = epoll_wait(mEpoll, &ev, 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            HB_LOGE("epoll_wait: %s", strerror(errno));
            mFrames.threadLeft();
            return;
        }
        if (n == 0) continue;
        Endpoint* const e = static_cast<Endpoint*>(ev.data.ptr);
        takeOver(e);
        switch (e->kind) {
            case Endpoint::TIMER:
                tick();
                break;
            case Endpoint::LISTENER:
                acceptFrom(e);
                break;
            case Endpoint::WATCH:
                e->ready();
                arm(e, EPOLLIN, EPOLL_CTL_MOD);
                break;
            case Endpoint::CONNECTION:
                mFrames.serve(e);
                break;
        }
    }
}

void Server::arm(Endpoint* e, uint32_t events, int op) {
    // Once armed, the endpoint may belong to another thread at once: nothing of it is read after
    // the hand-over.
    const int fd = e->fd;
    epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = events | EPOLLONESHOT;
    ev.data.ptr = e;
#ifdef VSIM_TSAN
    // ThreadSanitizer sees the descriptor itself handed over only by EPOLL_CTL_ADD: the next
    // owner may close it. Out of one-shot mode's disabled state, removing and adding it again is
    // the same as modifying it.
    if (op == EPOLL_CTL_MOD) {
        epoll_ctl(mEpoll, EPOLL_CTL_DEL, fd, NULL);
        op = EPOLL_CTL_ADD;
    }
#endif
    handOver(e);
    if (epoll_ctl(mEpoll, op, fd, &ev) != 0) HB_LOGE("epoll_ctl: %s", strerror(errno));
}

void Server::rearm(Endpoint* e, uint32_t events) {
    arm(e, events, EPOLL_CTL_MOD);
}

void Server::drop(Endpoint* e) {
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, e->fd, NULL);
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (e->kind == Endpoint::CONNECTION) {
            mConnections.erase(e);
        } else if (e->kind == Endpoint::LISTENER) {
            for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
                if (*it == e) {
                    mListeners.erase(it);
                    break;
                }
            }
        }
    }
    if (e->kind == Endpoint::CONNECTION)
        mAdmission.left(Admitted{e->fd, e->pid, e->uid, e->ungranted});
    mFrames.dropped(e);
    close(e->fd);
    const size_t capacity = e->request->dataCapacity();
    delete e;  // a frame left unfinished gives back its share of the receive budget
    freed(capacity);
}

void Server::holdBack(const Endpoint* e) {
    mAdmission.holdBack(Admitted{e->fd, e->pid, e->uid, e->ungranted}, e->name);
    // The timer says when the hold ends.
    std::lock_guard<std::mutex> guard(mLock);
    startTicking();
}

void Server::freed(size_t capacity) {
    if (capacity < kTrimAbove) return;
    mTrim.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(mLock);
    startTicking();
}

// ---------------------------------------------------------------------------
// Deadlines

// Runs while there are connections to watch or listening sockets to re-arm, often enough to
// hold each deadline to within an eighth of it.
void Server::startTicking() {
    if (mTicking || mTimer == NULL) return;
    const int frameMs = frameTimeoutMillis();
    const int idleMs = idleTimeoutMillis();
    int ms = (frameMs < idleMs ? frameMs : idleMs) / 8;
    if (ms < 10) ms = 10;
    if (ms > 250) ms = 250;
    itimerspec spec;
    spec.it_interval.tv_sec = ms / 1000;
    spec.it_interval.tv_nsec = (ms % 1000) * 1000000L;
    spec.it_value = spec.it_interval;
    if (timerfd_settime(mTimer->fd, 0, &spec, NULL) == 0) mTicking = true;
}

// A connection past its deadline is shut down, which wakes it in the epoll set: the thread that
// takes it then drops it. Nothing here touches a connection that a thread owns.
void Server::tick() {
    uint64_t expirations;
    while (read(mTimer->fd, &expirations, sizeof(expirations)) < 0 && errno == EINTR) {
    }
    const long long now = coarseMonotonicMillis();
    const long long frameMs = frameTimeoutMillis();
    const long long idleMs = idleTimeoutMillis();
    bool trimmed = false;
    if (mTrim.exchange(false, std::memory_order_relaxed) || now - mTrimmedMs >= kTrimEveryMs) {
        malloc_trim(kKeptHeap);
        mTrimmedMs = now;
        trimmed = true;
    }
    bool stopped = false;
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (Endpoint* e : mConnections) {
            const int waiting = e->waiting.load(std::memory_order_acquire);
            if (waiting == WAIT_NONE) continue;
            const long long limit = waiting == WAIT_IDLE ? idleMs : frameMs;
            if (now - e->sinceMs.load(std::memory_order_relaxed) <= limit) continue;
            int none = WAIT_NONE;
            if (!e->expired.compare_exchange_strong(none, waiting)) continue;
            // Past a frame's or a reply's deadline: held back before the client sees the hang-up.
            if (waiting != WAIT_IDLE) {
                mAdmission.holdBack(Admitted{e->fd, e->pid, e->uid, e->ungranted}, e->name);
            }
            // An idle connection may carry a call that came just now: it stops taking more (the
            // client's next send fails at once, so it knows to use another) but what came is
            // served. The others are done.
            shutdown(e->fd, waiting == WAIT_IDLE ? SHUT_RD : SHUT_RDWR);
        }
        const bool reserve = mAdmission.keepReserve();
        const bool holding = mAdmission.tick();
        bool paused = false;
        for (Endpoint* l : mListeners) {
            if (!l->paused) continue;
            if (mStopping.load() || reserve) {
                l->paused = false;
                arm(l, EPOLLIN, EPOLL_CTL_MOD);
            } else {
                paused = true;
            }
        }
        if (mConnections.empty() && !paused && !holding && !mTrim.load(std::memory_order_relaxed)) {
            const itimerspec off = {{0, 0}, {0, 0}};
            timerfd_settime(mTimer->fd, 0, &off, NULL);
            mTicking = false;
            stopped = true;
        }
    }
    // The last connections' memory was freed after the last trim: give it back before going idle.
    if (stopped && !trimmed) {
        malloc_trim(kKeptHeap);
        mTrimmedMs = now;
    }
    arm(mTimer, EPOLLIN, EPOLL_CTL_MOD);
}

// ---------------------------------------------------------------------------
// Accepting

void Server::acceptFrom(Endpoint* listener) {
    const ListenerId id = {listener->fd, listener->name, listener->instance};
    if (mStopping.load()) {
        // Those still in the queue learn why they are not served.
        mAdmission.turnAwayAll(id);
        drop(listener);
        return;
    }
    for (int i = 0; i < kAcceptMost; ++i) {
        Admitted client;
        switch (mAdmission.acceptOne(id, mStopping.load(), &client)) {
            case Admission::ADMITTED:
                serveNew(listener, client);
                break;
            case Admission::TURNED_AWAY:
                break;
            case Admission::NONE_WAITING:
                i = kAcceptMost;
                break;
            case Admission::PAUSE:
                pause(listener);
                return;
        }
    }
    arm(listener, EPOLLIN, EPOLL_CTL_MOD);
}

// Leaves |listener| unarmed until the next tick.
void Server::pause(Endpoint* listener) {
    std::lock_guard<std::mutex> guard(mLock);
    listener->paused = true;
    startTicking();
}

void Server::serveNew(Endpoint* listener, const Admitted& client) {
    const int on = 1;
    setsockopt(client.fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    // Only the wait for a client's next call blocks, and only this long; every other receive
    // and every send takes what the socket has (MSG_DONTWAIT).
    setTimeouts(client.fd, kStayMillis, 0);

    Endpoint* const e =
            new Endpoint(Endpoint::CONNECTION, client.fd, listener->binder, listener->name);
    e->pid = client.pid;
    e->uid = client.uid;
    e->ungranted = client.ungranted;
    e->last = Sender{client.pid, client.uid};
    {
        std::lock_guard<std::mutex> guard(mLock);
        mConnections.insert(e);
        startTicking();
    }
    Admission::greet(client.fd, GREETING_SERVED, listener->instance);
    e->sinceMs.store(coarseMonotonicMillis(), std::memory_order_relaxed);
    e->waiting.store(WAIT_IDLE, std::memory_order_release);
    arm(e, EPOLLIN, EPOLL_CTL_ADD);
}

// ---------------------------------------------------------------------------
// Stopping

bool Server::shutDown(int graceMs) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping.store(true);
        for (Endpoint* l : mListeners) {
            // Only the socket this process bound: another service may hold the name by now.
            struct stat st;
            if (stat(l->path.c_str(), &st) == 0 && st.st_dev == l->dev && st.st_ino == l->ino) {
                unlink(l->path.c_str());
            }
            // Wakes it in the epoll set, where the thread that takes it closes it.
            shutdown(l->fd, SHUT_RDWR);
            if (l->paused) {
                l->paused = false;
                arm(l, EPOLLIN, EPOLL_CTL_MOD);
            }
        }
        for (Endpoint* e : mConnections) {
            const int waiting = e->waiting.load(std::memory_order_acquire);
            if (waiting == WAIT_IDLE || waiting == WAIT_FRAME) shutdown(e->fd, SHUT_RDWR);
        }
    }
    const long long start = monotonicMillis();
    while (mFrames.inFlight() > 0) {
        if (monotonicMillis() - start >= graceMs) return false;
        usleep(5 * 1000);
    }
    return true;
}

}  // namespace host
}  // namespace android
