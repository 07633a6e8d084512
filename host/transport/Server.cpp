// Every socket sits in one epoll set in one-shot mode, so exactly one thread at a time owns a
// connection: it reads one frame, runs the transaction, writes the reply and re-arms the
// connection. Transactions on different connections run on different threads at once.
#include "Server.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
#include "CallingContext.h"
#include "Connection.h"
#include "HostLog.h"
#include "Settings.h"

namespace android {
namespace host {

namespace {

// How long a thread waits on its connection for the client's next call.
const int kStayMillis = 10;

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

}  // namespace

struct Server::Endpoint {
    int fd;
    bool listening;
    sp<IBinder> binder;
    std::string name;
    pid_t pid;  // the peer's, from the kernel
    uid_t uid;
    std::vector<uint8_t> pending;  // received past the last frame: the start of the next ones
    void (*ready)() = NULL;        // a descriptor handed over by watchReady()
};

Server& Server::self() {
    static Server* sServer = new Server;  // never destroyed: Binder threads outlive main()
    return *sServer;
}

Server::Server() : mEpoll(epoll_create1(EPOLL_CLOEXEC)) {
    if (mEpoll < 0) HB_LOGE("epoll_create1: %s", strerror(errno));
}

status_t Server::publish(const std::string& path, const std::string& name,
                         const sp<IBinder>& binder) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mServices.count(name) != 0) return ALREADY_EXISTS;
    NameClaim claim(path, name);  // no other process takes the socket while this one does
    if (claim.status() != NO_ERROR) return claim.status();
    status_t err = reclaimSocketPath(path, name);
    if (err != NO_ERROR) return err;

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -errno;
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
    mServices[name] = binder;
    Endpoint* const e = new Endpoint{fd, true, binder, name, 0, 0, {}};
    arm(e, EPOLL_CTL_ADD);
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
    Endpoint* const e = new Endpoint{fd, false, NULL, std::string(), 0, 0, {}, ready};
    arm(e, EPOLL_CTL_ADD);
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
        if (e->ready != NULL) {
            e->ready();
            arm(e, EPOLL_CTL_MOD);
        } else if (e->listening) {
            accept(e);
            arm(e, EPOLL_CTL_MOD);
        } else if (serveWhileBusy(e)) {
            arm(e, EPOLL_CTL_MOD);
        } else {
            drop(e);
        }
    }
}

void Server::arm(Endpoint* e, int op) {
    // Once armed, the connection may belong to another thread at once: nothing of it is read
    // after the hand-over.
    const int fd = e->fd;
    epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = e;
    handOver(e);
    if (epoll_ctl(mEpoll, op, fd, &ev) != 0) HB_LOGE("epoll_ctl: %s", strerror(errno));
}

void Server::drop(Endpoint* e) {
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, e->fd, NULL);
    close(e->fd);
    delete e;
}

// After a transaction the thread stays with its connection for a moment, blocked in recv() on
// it, so that a client's next call wakes it directly: no epoll round, no re-arming, two system
// calls per transaction as with a plain socket. It stays only while another thread is left to
// watch every other connection, and goes back to the pool when the client pauses.
bool Server::serveWhileBusy(Endpoint* e) {
    if (!serveFrames(e)) return false;
    while (stick()) {
        uint8_t buf[kFrameHeaderSize + kReadAhead];
        ssize_t n;
        do {
            n = recv(e->fd, buf, sizeof(buf), 0);
        } while (n < 0 && errno == EINTR);
        mSticky.fetch_sub(1);
        if (n == 0) return false;                                   // the client hung up
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;  // paused, or gone
        e->pending.insert(e->pending.end(), buf, buf + n);
        if (!serveFrames(e)) return false;
    }
    return true;
}

bool Server::stick() {
    int sticky = mSticky.load();
    while (sticky + 1 < mThreads.load()) {
        if (mSticky.compare_exchange_weak(sticky, sticky + 1)) return true;
    }
    return false;
}

void Server::accept(Endpoint* listener) {
    const int fd = accept4(listener->fd, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            HB_LOGE("cannot accept a client of \"%s\": %s", listener->name.c_str(),
                    strerror(errno));
            usleep(100 * 1000);  // the descriptors come back as other clients leave
        }
        return;
    }
    pid_t pid;
    uid_t uid;
    const status_t err = peerCredentials(fd, &pid, &uid);
    if (err != NO_ERROR) {
        HB_LOGE("no credentials for a client of \"%s\": %s", listener->name.c_str(),
                strerror(-err));
        close(fd);
        return;
    }
    // A client that stops halfway through a frame, or stops reading its reply, must not hold a
    // thread for ever. The receive timeout is how long a thread stays with a connection between
    // calls; frames are waited for up to the full I/O timeout (see serveOne()).
    const int ms = ioTimeoutMillis();
    setTimeouts(fd, ms < kStayMillis ? ms : kStayMillis, ms);

    Endpoint* const e = new Endpoint{fd, false, listener->binder, listener->name, pid, uid, {}};
    arm(e, EPOLL_CTL_ADD);
}

// Frames that came in with the last one are served before the connection is armed again: epoll
// reports only what is still in the socket.
bool Server::serveFrames(Endpoint* e) {
    do {
        if (!serveOne(e)) return false;
    } while (!e->pending.empty());
    return true;
}

bool Server::serveOne(Endpoint* e) {
    const size_t limit = maxTransactionSize();
    FrameHeader header;
    Parcel data;
    status_t err = readFrame(e->fd, limit, &header, &data, &e->pending, ioTimeoutMillis());
    if (err == DEAD_OBJECT) return false;  // the client hung up between transactions
    if (err == NO_ERROR && header.type != FRAME_TRANSACTION) err = BAD_TYPE;
    if (err != NO_ERROR) {
        if (err == FAILED_TRANSACTION) {
            HB_LOGE("\"%s\": transaction of %u bytes from pid %d refused: the limit is %zu",
                    e->name.c_str(), header.size, static_cast<int>(e->pid), limit);
            writeFrame(e->fd, FRAME_REPLY, static_cast<uint32_t>(FAILED_TRANSACTION), 0, NULL, 0);
        } else {
            HB_LOGE("\"%s\": dropping the connection of pid %d: %s", e->name.c_str(),
                    static_cast<int>(e->pid), frameErrorName(err));
        }
        return false;
    }

    Parcel reply;
    {
        ScopedCallingContext context(e->pid, e->uid);
        err = e->binder->transact(header.code, data, &reply, header.flags);
    }
    if ((header.flags & IBinder::FLAG_ONEWAY) != 0) return true;

    const uint8_t* payload = reply.data();
    size_t size = reply.dataSize();
    if (err < NO_ERROR) size = 0;  // a failed transaction carries only its status
    if (size > 0 && reply.ipcObjectsCount() > 0) {
        HB_LOGE("\"%s\": reply to code %u refused: it holds %zu binder objects, which do not "
                "cross processes on the host",
                e->name.c_str(), header.code, reply.ipcObjectsCount());
        err = INVALID_OPERATION;
        size = 0;
    }
    if (size > limit) {
        HB_LOGE("\"%s\": reply of %zu bytes to code %u refused: the limit is %zu", e->name.c_str(),
                size, header.code, limit);
        err = FAILED_TRANSACTION;
        size = 0;
    }
    // A client that died meanwhile takes its reply with it; the connection just goes.
    return writeFrame(e->fd, FRAME_REPLY, static_cast<uint32_t>(err), 0, payload, size) == NO_ERROR;
}

}  // namespace host
}  // namespace android
