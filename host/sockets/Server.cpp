// Every socket sits in one epoll set in one-shot mode, so exactly one thread at a time owns a
// connection. A connection that is idle, in the middle of a frame or waiting for its client to
// take a reply waits in the set, not in a thread: a thread reads what has come, runs a
// transaction only once its whole frame is there, and sends the reply without waiting. A timer
// in the same set has one thread now and then look for connections past their deadlines.
#include "Server.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <binder/Parcel.h>

#if defined(__SANITIZE_THREAD__)
#define VSIM_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VSIM_TSAN_ANNOTATIONS 1
#endif
#endif
#ifdef VSIM_TSAN_ANNOTATIONS
#include <sanitizer/tsan_interface.h>
#endif

#include "BinderDirectory.h"
#include "Connection.h"
#include "ReceiveBudget.h"
#include "base/CallingContext.h"
#include "base/Clock.h"
#include "base/PermissionPolicy.h"
#include "base/Settings.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

namespace {

// How long a thread waits on its connection for the client's next call.
const int kStayMillis = 10;

// Connections accepted per turn of a listening socket.
const int kAcceptBatch = 16;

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

enum Waiting { WAIT_NONE, WAIT_IDLE, WAIT_FRAME, WAIT_REPLY };

// The thread that re-arms a one-shot connection hands it to the next thread that wakes for it.
// The kernel orders the two, but ThreadSanitizer does not model EPOLL_CTL_MOD as a release, so
// under it the hand-over is stated explicitly; elsewhere these are nothing.
inline void handOver(void* endpoint) {
#ifdef VSIM_TSAN_ANNOTATIONS
    __tsan_release(endpoint);
#else
    (void)endpoint;
#endif
}
inline void takeOver(void* endpoint) {
#ifdef VSIM_TSAN_ANNOTATIONS
    __tsan_acquire(endpoint);
#else
    (void)endpoint;
#endif
}

// A number for a publication that no other is likely to have had: the greeting names it, so a
// reference knows a service restarted under its name from the one it was given.
uint64_t newInstance() {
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

// The first frame a connection gets, before the client sends anything: its socket's buffer is
// empty, so it goes whole at once.
void greet(int fd, uint32_t code, uint64_t instance) {
    uint8_t frame[kGreetingFrameSize];
    encodeGreeting(code, instance, frame);
    while (send(fd, frame, sizeof(frame), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

}  // namespace

struct Server::Endpoint {
    enum Kind { LISTENER, CONNECTION, TIMER, WATCH };

    Endpoint(Kind k, int f, const sp<IBinder>& b, const std::string& n)
        : kind(k), fd(f), binder(b), name(n), rx(true, true) {}
    ~Endpoint() { delete request; }

    const Kind kind;
    const int fd;
    const sp<IBinder> binder;
    const std::string name;

    // A listening socket: its path and the socket file it bound there.
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    bool paused = false;    // turned away for lack of descriptors; the timer re-arms it (mLock)
    uint64_t instance = 0;  // this publication's number, which every greeting carries

    // A connection: its peer as it connected, for the count per uid; the sender of its last
    // frame, for log lines.
    pid_t pid = 0;
    uid_t uid = 0;
    Sender last = {0, 0};
    FrameReceiver rx;
    Parcel* request = new Parcel;
    std::vector<uint8_t> out;  // what the client has not taken yet of a reply
    size_t outAt = 0;
    bool outInFlight = false;  // that reply ends a transaction still counted in mInFlight
    long long frameStartMs = 0;
    bool closing = false;  // past its idle timeout: what came is served, then it goes

    // What it waits for in the epoll set, and since when; set by its owner, read by the timer,
    // which sets |expired| and shuts the socket down to wake it.
    std::atomic<int> waiting{WAIT_NONE};
    std::atomic<long long> sinceMs{0};
    std::atomic<int> expired{WAIT_NONE};

    // A descriptor handed over by watchReady(): what to run when it is readable.
    void (*ready)() = NULL;
};

Server& Server::self() {
    static Server* sServer = new Server;  // never destroyed: Binder threads outlive main()
    return *sServer;
}

Server::Server()
    : mEpoll(epoll_create1(EPOLL_CLOEXEC)),
      mTimer(NULL),
      mTicking(false),
      mReserveFd(-1),
      mTrouble(false),
      mTroubleLogged(false),
      mTroubleLoggedMs(0),
      mTurnedAway(0) {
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
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 128) != 0) {
        const int saved = errno;
        HB_LOGE("cannot publish \"%s\" at %s: %s", name.c_str(), path.c_str(), strerror(saved));
        close(fd);
        return saved == EADDRINUSE ? ALREADY_EXISTS : -saved;
    }
    // Who may connect is the directory's business; who may call is the service's, by uid.
    chmod(path.c_str(), 0666);

    claim.keep();
    if (mReserveFd < 0) mReserveFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (mTimer == NULL) {
        const int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (tfd < 0) HB_LOGE("timerfd_create: %s", strerror(errno));
        mTimer = new Endpoint(Endpoint::TIMER, tfd, NULL, std::string());
        arm(mTimer, EPOLLIN, EPOLL_CTL_ADD);
    }

    mServices[name] = binder;
    Endpoint* const e = new Endpoint(Endpoint::LISTENER, fd, binder, name);
    e->path = path;
    e->instance = newInstance();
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
    mThreads.fetch_add(1);
    for (;;) {
        epoll_event ev;
        const int n = epoll_wait(mEpoll, &ev, 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            HB_LOGE("epoll_wait: %s", strerror(errno));
            mThreads.fetch_sub(1);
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
                serveConnection(e);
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
#ifdef VSIM_TSAN_ANNOTATIONS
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

void Server::drop(Endpoint* e) {
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, e->fd, NULL);
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (e->kind == Endpoint::CONNECTION) {
            mConnections.erase(e);
            auto it = mPerUid.find(e->uid);
            if (it != mPerUid.end()) {
                // Logged again only after the uid let go of half of them.
                if (--it->second.count <= maxConnectionsPerUid() / 2) it->second.refusing = false;
                if (it->second.count <= 0) mPerUid.erase(it);
            }
        } else if (e->kind == Endpoint::LISTENER) {
            for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
                if (*it == e) {
                    mListeners.erase(it);
                    break;
                }
            }
        }
    }
    if (e->outInFlight) mInFlight.fetch_sub(1);
    close(e->fd);
    const size_t capacity = e->request->dataCapacity();
    delete e;  // a frame left unfinished gives back its share of the receive budget
    freed(capacity);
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
            // An idle connection may carry a call that came just now: it stops taking more (the
            // client's next send fails at once, so it knows to use another) but what came is
            // served. The others are done.
            shutdown(e->fd, waiting == WAIT_IDLE ? SHUT_RD : SHUT_RDWR);
        }
        if (mReserveFd < 0) mReserveFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        bool paused = false;
        for (Endpoint* l : mListeners) {
            if (!l->paused) continue;
            if (mStopping.load() || mReserveFd >= 0) {
                l->paused = false;
                arm(l, EPOLLIN, EPOLL_CTL_MOD);
            } else {
                paused = true;
            }
        }
        if (mConnections.empty() && !paused && !mTrim.load(std::memory_order_relaxed)) {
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
    if (mStopping.load()) {
        // Those still in the queue learn why they are not served.
        for (int fd; (fd = accept4(listener->fd, NULL, NULL, SOCK_CLOEXEC)) >= 0;) {
            greet(fd, GREETING_STOPPING, listener->instance);
            close(fd);
        }
        drop(listener);
        return;
    }
    for (int i = 0; i < kAcceptBatch; ++i) {
        const int fd = accept4(listener->fd, NULL, NULL, SOCK_CLOEXEC);
        if (fd >= 0) {
            admit(listener, fd);
            continue;
        }
        const int err = errno;
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (err == EMFILE || err == ENFILE) {
            const int turned = turnAway(listener);
            if (turned > 0) continue;
            if (turned == 0) break;
        } else {
            std::lock_guard<std::mutex> guard(mLock);
            troubleBegins(listener, err);
        }
        pause(listener);
        return;
    }
    arm(listener, EPOLLIN, EPOLL_CTL_MOD);
}

// Out of descriptors: the one kept in reserve makes room to accept the next client and hang up
// on it, so that it learns at once instead of waiting in the queue. 1 when one was turned away,
// 0 when none was waiting, -1 without a reserve.
int Server::turnAway(Endpoint* listener) {
    std::lock_guard<std::mutex> guard(mLock);
    troubleBegins(listener, EMFILE);
    if (mReserveFd < 0) return -1;
    close(mReserveFd);
    const int fd = accept4(listener->fd, NULL, NULL, SOCK_CLOEXEC);
    const int err = errno;
    if (fd >= 0) {
        greet(fd, GREETING_OUT_OF_DESCRIPTORS, listener->instance);
        close(fd);
        ++mTurnedAway;
    }
    mReserveFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return 1;
    return err == EAGAIN || err == EWOULDBLOCK ? 0 : -1;
}

void Server::troubleBegins(const Endpoint* listener, int err) {
    if (mTrouble) return;
    mTrouble = true;
    mTurnedAway = 0;
    const long long now = coarseMonotonicMillis();
    mTroubleLogged = mTroubleLoggedMs == 0 || now - mTroubleLoggedMs >= 60 * 1000;
    if (!mTroubleLogged) return;
    mTroubleLoggedMs = now;
    HB_LOGE("cannot accept a client of \"%s\": %s; %s", listener->name.c_str(), strerror(err),
            err == EMFILE || err == ENFILE ? "turning clients away until descriptors come back"
                                           : "trying again shortly");
}

// Leaves |listener| unarmed until the next tick.
void Server::pause(Endpoint* listener) {
    std::lock_guard<std::mutex> guard(mLock);
    listener->paused = true;
    startTicking();
}

void Server::admit(Endpoint* listener, int fd) {
    pid_t pid;
    uid_t uid;
    const status_t err = peerCredentials(fd, &pid, &uid);
    if (err != NO_ERROR) {
        HB_LOGE("no credentials for a client of \"%s\": %s", listener->name.c_str(),
                strerror(-err));
        close(fd);
        return;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    // Only the wait for a client's next call blocks, and only this long; every other receive
    // and every send takes what the socket has (MSG_DONTWAIT).
    setTimeouts(fd, kStayMillis, 0);

    Endpoint* const e = new Endpoint(Endpoint::CONNECTION, fd, listener->binder, listener->name);
    e->pid = pid;
    e->uid = uid;
    e->last = Sender{pid, uid};
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mTrouble) {
            if (mTroubleLogged) {
                HB_LOGW("accepting clients of \"%s\" again; %u turned away meanwhile",
                        listener->name.c_str(), mTurnedAway);
            }
            mTrouble = false;
        }
        const int most = maxConnectionsPerUid();
        UidConnections& mine = mPerUid[uid];
        uint32_t refusal = GREETING_SERVED;
        if (mStopping.load()) {
            refusal = GREETING_STOPPING;
        } else if (mine.count >= most) {
            if (!mine.refusing) {
                HB_LOGW("\"%s\": uid %u holds %d connections, the most one uid may; turning "
                        "its new ones away",
                        listener->name.c_str(), static_cast<unsigned>(uid), mine.count);
                mine.refusing = true;
            }
            refusal = GREETING_TOO_MANY_CONNECTIONS;
        }
        if (refusal != GREETING_SERVED) {
            if (mine.count == 0) mPerUid.erase(uid);
            greet(fd, refusal, listener->instance);
            delete e;
            close(fd);
            return;
        }
        ++mine.count;
        mConnections.insert(e);
        startTicking();
    }
    greet(fd, GREETING_SERVED, listener->instance);
    e->sinceMs.store(coarseMonotonicMillis(), std::memory_order_relaxed);
    e->waiting.store(WAIT_IDLE, std::memory_order_release);
    arm(e, EPOLLIN, EPOLL_CTL_ADD);
}

// ---------------------------------------------------------------------------
// Serving

void Server::serveConnection(Endpoint* e) {
    e->waiting.store(WAIT_NONE, std::memory_order_relaxed);
    switch (e->expired.load()) {
        case WAIT_NONE:
            break;
        case WAIT_FRAME:
            HB_LOGE("\"%s\": dropping the connection of uid %u pid %d: no whole frame within %d "
                    "ms",
                    e->name.c_str(), static_cast<unsigned>(e->last.uid),
                    static_cast<int>(e->last.pid), frameTimeoutMillis());
            drop(e);
            return;
        case WAIT_REPLY:
            HB_LOGE("\"%s\": dropping the connection of uid %u pid %d: its reply was not taken "
                    "within %d ms",
                    e->name.c_str(), static_cast<unsigned>(e->last.uid),
                    static_cast<int>(e->last.pid), frameTimeoutMillis());
            drop(e);
            return;
        default:  // idle for too long: nothing to say
            e->closing = true;
            // Its last call's reply, if it came, has a deadline of its own.
            e->expired.store(WAIT_NONE);
            break;
    }
    if (!e->out.empty()) {
        const status_t err = flush(e);
        if (err == WOULD_BLOCK) {
            waitForWrite(e);
            return;
        }
        if (err != NO_ERROR) {
            drop(e);
            return;
        }
    }
    serveFrames(e, false);
}

// After a transaction the thread stays with its connection for a moment, blocked in recvmsg() on
// it, so that a client's next call wakes it directly: no epoll round, no re-arming, two system
// calls per transaction as with a plain socket. It stays only while another thread is left to
// watch every other connection, and goes back to the pool when the client pauses. The count of
// threads that stay covers the transactions they run too, so that a thread serving call after
// call on one connection changes no shared counter.
void Server::serveFrames(Endpoint* e, bool mayWait) {
    bool staying = false;  // holds one of mSticky's places
    for (;;) {
        if (mStopping.load()) {
            if (staying) mSticky.fetch_sub(1);
            drop(e);
            return;
        }
        const size_t limit = ReceiveBudget::largest(false, maxTransactionSize());
        const status_t err =
                e->rx.receive(e->fd, e->request, limit, mayWait, &ReceiveBudget::self());
        // A one-way transaction may keep this thread on the queue for long: it leaves its place.
        if (staying && (err != NO_ERROR || (e->rx.header().flags & IBinder::FLAG_ONEWAY) != 0)) {
            mSticky.fetch_sub(1);
            staying = false;
        }
        if (err == WOULD_BLOCK) {
            waitForRead(e);
            return;
        }
        if (err != NO_ERROR) {
            refuse(e, err);
            return;
        }
        if (handleFrame(e) == LET_GO) {
            if (staying) mSticky.fetch_sub(1);
            return;
        }
        // Frames that came with the last one are served first: epoll reports only what is still
        // in the socket.
        mayWait = e->rx.readAhead() == 0;
        if (mayWait && !staying && mayStay(e)) staying = stick();
        if (mayWait && !staying) {
            waitForRead(e);
            return;
        }
    }
}

// A thread stays only for a caller that may call: one granted nothing would keep it from the
// callers that are.
bool Server::mayStay(const Endpoint* e) {
    const uid_t uid = e->rx.sender().uid;
    uid_t own;
    pid_t pid;
    processIdentity(&own, &pid);
    return uid == own || holdsAnyPermission(uid);
}

bool Server::stick() {
    int sticky = mSticky.load();
    while (sticky + 1 < mThreads.load()) {
        if (mSticky.compare_exchange_weak(sticky, sticky + 1)) return true;
    }
    return false;
}

void Server::waitForRead(Endpoint* e) {
    if (mStopping.load() || e->closing) {
        drop(e);
        return;
    }
    uint32_t events = EPOLLIN;
    if (e->rx.started()) {
        if (e->frameStartMs == 0) e->frameStartMs = coarseMonotonicMillis();
        e->sinceMs.store(e->frameStartMs, std::memory_order_relaxed);
        e->waiting.store(WAIT_FRAME, std::memory_order_release);
        // Frames already read ahead are not in the socket for epoll to report: a socket that
        // can be written to brings the connection back at once.
        if (e->rx.readAhead() > 0) events |= EPOLLOUT;
    } else {
        e->frameStartMs = 0;
        e->sinceMs.store(coarseMonotonicMillis(), std::memory_order_relaxed);
        e->waiting.store(WAIT_IDLE, std::memory_order_release);
    }
    releaseBuffer(e);
    arm(e, events, EPOLL_CTL_MOD);
}

// A connection that waits in the epoll set keeps no buffer of its own: until a frame's header is
// in, nothing is charged for it.
void Server::releaseBuffer(Endpoint* e) {
    if (e->rx.inPayload() || e->request->dataCapacity() <= 256) return;
    const size_t capacity = e->request->dataCapacity();
    e->request->freeData();
    freed(capacity);
}

// The connection's next requests stay unread until the client has taken this reply
// (backpressure); it must within the frame timeout.
void Server::waitForWrite(Endpoint* e) {
    releaseBuffer(e);
    e->waiting.store(WAIT_REPLY, std::memory_order_release);
    arm(e, EPOLLOUT, EPOLL_CTL_MOD);
}

// A frame that cannot be served ends its connection; one too large to take is answered first.
void Server::refuse(Endpoint* e, status_t err) {
    if (err == DEAD_OBJECT) {  // the client hung up between transactions
        drop(e);
        return;
    }
    const FrameHeader& h = e->rx.header();
    if (err == FAILED_TRANSACTION) {
        logRefusal(e);
        uint8_t header[kFrameHeaderSize];
        encodeFrameHeader(FrameHeader{kFrameMagic, FRAME_REPLY,
                                      static_cast<uint32_t>(FAILED_TRANSACTION), 0, 0, h.seq},
                          header);
        sendFrame(e->fd, header, NULL, 0, 0, MSG_DONTWAIT, NULL);
    } else {
        HB_LOGE("\"%s\": dropping the connection of uid %u pid %d: %s", e->name.c_str(),
                static_cast<unsigned>(e->last.uid), static_cast<int>(e->last.pid),
                frameErrorName(err));
    }
    drop(e);
}

// A frame refused at its header: above the limit, or beyond what its sender may hold now.
void Server::logRefusal(const Endpoint* e) {
    const FrameHeader& h = e->rx.header();
    const Sender& from = e->rx.sender();
    const unsigned uid = static_cast<unsigned>(from.uid);
    const int pid = static_cast<int>(from.pid);
    const bool oneway = (h.flags & IBinder::FLAG_ONEWAY) != 0;
    const char* const kind = oneway ? "one-way" : "a";
    switch (e->rx.refusal()) {
        case ReceiveBudget::TAKEN:
            HB_LOGE("\"%s\": transaction of %u bytes from uid %u pid %d refused: the limit is %zu",
                    e->name.c_str(), h.size, uid, pid,
                    ReceiveBudget::largest(false, maxTransactionSize()));
            break;
        case ReceiveBudget::NO_ROOM:
            HB_LOGE("\"%s\": %s transaction of %u bytes from uid %u pid %d refused: it does not "
                    "fit the receive buffer",
                    e->name.c_str(), kind, h.size, uid, pid);
            break;
        case ReceiveBudget::OVER_UID_SHARE:
            HB_LOGE("\"%s\": %s transaction of %u bytes from uid %u pid %d refused: it does not "
                    "fit that uid's share of the receive buffer",
                    e->name.c_str(), kind, h.size, uid, pid);
            break;
        default:
            HB_LOGE("\"%s\": %s transaction of %u bytes from uid %u pid %d refused: the uids "
                    "granted nothing hold their share of the receive buffer",
                    e->name.c_str(), kind, h.size, uid, pid);
            break;
    }
}

Server::Next Server::handleFrame(Endpoint* e) {
    const FrameHeader h = e->rx.header();
    const Sender from = e->rx.sender();
    e->last = from;
    e->frameStartMs = 0;
    const bool oneway = (h.flags & IBinder::FLAG_ONEWAY) != 0;
    if (h.type != FRAME_TRANSACTION) {
        ReceiveBudget::self().give(h.size, oneway, from.uid);
        refuse(e, BAD_TYPE);
        return LET_GO;
    }
    // Its share of the receive budget was taken when its header came (FrameReceiver).
    mInFlight.fetch_add(1);

    if (oneway) {
        // Queued before it is answered, so that the caller's next one-way call comes after it.
        const OnewayQueue::Job job = {e->binder, e->request, h.size, h.code, from.uid};
        e->request = new Parcel;
        const bool runs = mOneway.add(job);
        const Next next = answer(e, h.seq, NO_ERROR, NULL, 0, false);
        if (!runs) return next;  // another thread runs the queue; this one stays with the client
        // This thread runs the queue, and the connection goes back to the set meanwhile.
        if (next == NEXT_FRAME) waitForRead(e);
        runOneway(job.binder.get());
        return LET_GO;
    }

    Parcel reply;
    status_t err;
    {
        ScopedCallingContext context(from.pid, from.uid);
        err = e->binder->transact(h.code, *e->request, &reply, 0);
    }
    // The request's buffer goes with it. Kept for the connection's next call instead, it made
    // the service's resident memory under clients that come and go settle 1.6 MiB higher, and
    // kept while the thread stayed with the connection, it grew by 1 MiB over 75,000 mixed
    // transactions.
    ReceiveBudget::self().give(h.size, false, from.uid);
    const size_t capacity = e->request->dataCapacity();
    e->request->freeData();
    freed(capacity);

    const uint8_t* payload = reply.data();
    size_t size = reply.dataSize();
    if (err < NO_ERROR) size = 0;  // a failed transaction carries only its status
    if (size > 0 && reply.ipcObjectsCount() > 0) {
        HB_LOGE("\"%s\": reply to code %u refused: it holds %zu binder objects, which do not "
                "cross processes on the host",
                e->name.c_str(), h.code, reply.ipcObjectsCount());
        err = INVALID_OPERATION;
        size = 0;
    }
    const size_t limit = ReceiveBudget::largest(false, maxTransactionSize());
    if (size > limit) {
        HB_LOGE("\"%s\": reply of %zu bytes to code %u refused: the limit is %zu", e->name.c_str(),
                size, h.code, limit);
        err = FAILED_TRANSACTION;
        size = 0;
    }
    return answer(e, h.seq, err, payload, size, true);
}

void Server::runOneway(IBinder* binder) {
    OnewayQueue::Job job;
    while (mOneway.next(binder, &job)) {
        Parcel discarded;
        {
            // The driver keeps no sender pid for a one-way call.
            ScopedCallingContext context(0, job.uid);
            job.binder->transact(job.code, *job.data, &discarded, IBinder::FLAG_ONEWAY);
        }
        ReceiveBudget::self().give(job.size, true, job.uid);
        const size_t capacity = job.data->dataCapacity();
        delete job.data;
        freed(capacity);
        mInFlight.fetch_sub(1);
    }
}

// Sends an answer with one sendmsg(). What the client's socket does not take now is kept, within
// bounds, and sent as it drains. NEXT_FRAME when it went whole; LET_GO when the connection waits
// for the client to take it, or is dropped.
Server::Next Server::answer(Endpoint* e, uint32_t seq, status_t status, const uint8_t* payload,
                            size_t size, bool inFlight) {
    uint8_t header[kFrameHeaderSize];
    encodeFrameHeader(FrameHeader{kFrameMagic, FRAME_REPLY, static_cast<uint32_t>(status), 0,
                                  static_cast<uint32_t>(size), seq},
                      header);
    const ssize_t n = sendFrame(e->fd, header, payload, size, 0, MSG_DONTWAIT, NULL);
    if (n < 0) {  // a client that died meanwhile takes its reply with it
        if (inFlight) mInFlight.fetch_sub(1);
        drop(e);
        return LET_GO;
    }
    const size_t total = kFrameHeaderSize + size;
    const size_t sent = static_cast<size_t>(n);
    if (sent == total) {
        if (inFlight) mInFlight.fetch_sub(1);
        return NEXT_FRAME;
    }
    const size_t unread = total - sent;
    if (unread > maxUnreadReplyBytes()) {
        HB_LOGE("\"%s\": dropping the connection of uid %u pid %d: it leaves %zu bytes of replies "
                "unread",
                e->name.c_str(), static_cast<unsigned>(e->last.uid), static_cast<int>(e->last.pid),
                unread);
        if (inFlight) mInFlight.fetch_sub(1);
        drop(e);
        return LET_GO;
    }
    e->out.resize(unread);
    size_t at = 0;
    if (sent < kFrameHeaderSize) {
        memcpy(e->out.data(), header + sent, kFrameHeaderSize - sent);
        at = kFrameHeaderSize - sent;
    }
    if (size > 0) {
        const size_t from = sent > kFrameHeaderSize ? sent - kFrameHeaderSize : 0;
        memcpy(e->out.data() + at, payload + from, size - from);
    }
    e->outAt = 0;
    e->outInFlight = inFlight;
    e->sinceMs.store(coarseMonotonicMillis(), std::memory_order_relaxed);
    waitForWrite(e);
    return LET_GO;
}

status_t Server::flush(Endpoint* e) {
    while (e->outAt < e->out.size()) {
        const ssize_t n = send(e->fd, e->out.data() + e->outAt, e->out.size() - e->outAt,
                               MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? WOULD_BLOCK : DEAD_OBJECT;
        }
        e->outAt += static_cast<size_t>(n);
    }
    std::vector<uint8_t>().swap(e->out);
    e->outAt = 0;
    if (e->outInFlight) {
        e->outInFlight = false;
        mInFlight.fetch_sub(1);
    }
    return NO_ERROR;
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
    while (mInFlight.load() > 0) {
        if (monotonicMillis() - start >= graceMs) return false;
        usleep(5 * 1000);
    }
    return true;
}

}  // namespace host
}  // namespace android
