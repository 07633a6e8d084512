// The service side of the host transport: the listening sockets of the services this process
// published, the connections of their clients, and the Binder threads that serve them.
//
// Every socket sits in one epoll set in one-shot mode, so exactly one Binder thread at a time
// owns a connection: it reads one frame, runs the transaction, writes the reply and re-arms the
// connection. Transactions on different connections run on different threads at once.
#include <binder/ProcessState.h>

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>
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

#include "CallingContext.h"
#include "ServiceTable.h"
#include "Transport.h"

namespace android {

namespace host {

namespace {

const size_t kDefaultMaxThreads = 15;

// How long a Binder thread waits on its connection for the client's next call.
const int kStayMillis = 10;

// The thread that re-arms a one-shot connection hands it to the next thread that wakes for it.
// The kernel orders the two, but ThreadSanitizer does not model EPOLL_CTL_MOD as a release, so
// under it the hand-over is stated explicitly; elsewhere these are nothing.
struct Endpoint;
inline void handOver(Endpoint* e) {
#ifdef VSIM_TSAN_ANNOTATIONS
    __tsan_release(e);
#else
    (void)e;
#endif
}
inline void takeOver(Endpoint* e) {
#ifdef VSIM_TSAN_ANNOTATIONS
    __tsan_acquire(e);
#else
    (void)e;
#endif
}

struct Endpoint {
    int fd;
    bool listening;
    sp<IBinder> binder;
    std::string name;
    pid_t pid;  // the peer's, from the kernel
    uid_t uid;
    std::vector<uint8_t> pending;  // received past the last frame: the start of the next ones
};

class Server {
public:
    static Server& self() {
        static Server* sServer = new Server;  // never destroyed: Binder threads outlive main()
        return *sServer;
    }

    status_t publish(const std::string& path, const std::string& name, const sp<IBinder>& binder);
    sp<IBinder> local(const std::string& name);
    void localNames(std::vector<std::string>* out);

    status_t setMaxThreads(size_t n) {
        std::lock_guard<std::mutex> guard(mLock);
        if (n == 0) return BAD_VALUE;
        if (mStarted) return INVALID_OPERATION;
        mMaxThreads = n;
        return NO_ERROR;
    }

    void start() {
        size_t count;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mStarted) return;
            mStarted = true;
            count = mMaxThreads;
        }
        for (size_t i = 0; i < count; ++i) {
            std::thread([i] {
                char name[16];
                snprintf(name, sizeof(name), "Binder_%zu", i + 1);
                pthread_setname_np(pthread_self(), name);
                Server::self().loop();
            }).detach();
        }
    }

    void loop();

private:
    Server() : mEpoll(epoll_create1(EPOLL_CLOEXEC)), mMaxThreads(kDefaultMaxThreads) {
        if (mEpoll < 0) HB_LOGE("epoll_create1: %s", strerror(errno));
    }

    void arm(Endpoint* e, int op) {
        handOver(e);
        epoll_event ev;
        memset(&ev, 0, sizeof(ev));
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.ptr = e;
        if (epoll_ctl(mEpoll, op, e->fd, &ev) != 0) HB_LOGE("epoll_ctl: %s", strerror(errno));
    }

    void accept(Endpoint* listener);
    bool serveWhileBusy(Endpoint* e);
    bool stick();
    bool serve(Endpoint* e);
    bool serveOne(Endpoint* e);
    void drop(Endpoint* e) {
        epoll_ctl(mEpoll, EPOLL_CTL_DEL, e->fd, NULL);
        close(e->fd);
        delete e;
    }

    const int mEpoll;
    std::mutex mLock;
    bool mStarted = false;
    size_t mMaxThreads;
    std::map<std::string, sp<IBinder>> mServices;
    std::atomic<int> mThreads{0};  // in loop()
    std::atomic<int> mSticky{0};   // of those, staying with a connection
};

status_t Server::publish(const std::string& path, const std::string& name,
                         const sp<IBinder>& binder) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mServices.count(name) != 0) return ALREADY_EXISTS;

    // A socket left behind by a service that is gone is taken over; a live one is not, nor
    // anything that is not a socket.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            HB_LOGE("cannot publish \"%s\": %s exists and is not a socket", name.c_str(),
                    path.c_str());
            return ALREADY_EXISTS;
        }
        const int probe = connectTo(path);
        if (probe >= 0) {
            close(probe);
            HB_LOGE("cannot publish \"%s\": a running service holds %s", name.c_str(),
                    path.c_str());
            return ALREADY_EXISTS;
        }
        unlink(path.c_str());
    }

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

    mServices[name] = binder;
    Endpoint* const e = new Endpoint{fd, true, binder, name, 0, 0, {}};
    arm(e, EPOLL_CTL_ADD);
    return NO_ERROR;
}

sp<IBinder> Server::local(const std::string& name) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mServices.find(name);
    return it == mServices.end() ? sp<IBinder>() : it->second;
}

void Server::localNames(std::vector<std::string>* out) {
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& s : mServices) out->push_back(s.first);
}

void Server::loop() {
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
        if (e->listening) {
            accept(e);
            arm(e, EPOLL_CTL_MOD);
        } else if (serveWhileBusy(e)) {
            arm(e, EPOLL_CTL_MOD);
        } else {
            drop(e);
        }
    }
}

// After a transaction the thread stays with its connection for a moment, blocked in recv() on
// it, so that a client's next call wakes it directly: no epoll round, no re-arming, two system
// calls per transaction as with a plain socket. It stays only while another thread is left to
// watch every other connection, and goes back to the pool when the client pauses.
bool Server::serveWhileBusy(Endpoint* e) {
    if (!serve(e)) return false;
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
        if (!serve(e)) return false;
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
    ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        HB_LOGE("no credentials for a client of \"%s\": %s", listener->name.c_str(),
                strerror(errno));
        close(fd);
        return;
    }
    // A client that stops halfway through a frame, or stops reading its reply, must not hold a
    // Binder thread for ever. The receive timeout is how long a thread stays with a connection
    // between calls; frames are waited for up to the full I/O timeout (see serveOne()).
    const int ms = ioTimeoutMillis();
    const timeval tv = {ms / 1000, (ms % 1000) * 1000};
    const int stayMs = ms < kStayMillis ? ms : kStayMillis;
    const timeval stay = {stayMs / 1000, (stayMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stay, sizeof(stay));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

    Endpoint* const e =
            new Endpoint{fd, false, listener->binder, listener->name, cred.pid, cred.uid, {}};
    arm(e, EPOLL_CTL_ADD);
}

// Frames that came in with the last one are served before the connection is armed again: epoll
// reports only what is still in the socket.
bool Server::serve(Endpoint* e) {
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
                    static_cast<int>(e->pid), statusName(err));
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

}  // namespace

status_t publishService(const std::string& path, const std::string& name,
                        const sp<IBinder>& binder) {
    return Server::self().publish(path, name, binder);
}

sp<IBinder> localService(const std::string& name) {
    return Server::self().local(name);
}

void localServiceNames(std::vector<std::string>* out) {
    Server::self().localNames(out);
}

}  // namespace host

// ---------------------------------------------------------------------------

ProcessState::ProcessState() {}

ProcessState::~ProcessState() {}

sp<ProcessState> ProcessState::self() {
    static ProcessState* sSelf = [] {
        ProcessState* p = new ProcessState;
        p->incStrong(&sSelf);  // lives as long as the process
        return p;
    }();
    return sSelf;
}

void ProcessState::startThreadPool() {
    host::Server::self().start();
}

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    return host::Server::self().setMaxThreads(maxThreads);
}

void IPCThreadState::joinThreadPool(bool) {
    host::Server::self().loop();
}

}  // namespace android
