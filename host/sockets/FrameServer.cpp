// What a Binder thread does with a connection that the set woke it for: it reads what has come,
// runs a transaction once its whole frame is there, sends the answer without waiting (keeping
// what the client's socket does not take yet), queues one-way calls, and hands the connection
// back to the set.
#include "FrameServer.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "Endpoint.h"
#include "base/CallingContext.h"
#include "base/Clock.h"
#include "base/PermissionPolicy.h"
#include "base/ReceiveBudget.h"
#include "base/Settings.h"
#include "base/log/HostLog.h"

namespace android {
namespace host {

FrameServer::FrameServer(ConnectionSet& set) : mSet(set) {}

void FrameServer::serve(Endpoint* e) {
    e->waiting.store(WAIT_NONE, std::memory_order_relaxed);
    switch (e->expired.load()) {
        case WAIT_NONE:
            break;
        case WAIT_FRAME:
            HB_LOGE("\"%s\": dropping the connection of uid %u pid %d: no whole frame within %d "
                    "ms",
                    e->name.c_str(), static_cast<unsigned>(e->last.uid),
                    static_cast<int>(e->last.pid), frameTimeoutMillis());
            mSet.drop(e);  // held back by the timer, before it shut the socket down
            return;
        case WAIT_REPLY:
            HB_LOGE("\"%s\": dropping the connection of uid %u pid %d: its reply was not taken "
                    "within %d ms",
                    e->name.c_str(), static_cast<unsigned>(e->last.uid),
                    static_cast<int>(e->last.pid), frameTimeoutMillis());
            mSet.drop(e);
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
            mSet.drop(e);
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
void FrameServer::serveFrames(Endpoint* e, bool mayWait) {
    bool staying = false;  // holds one of mSticky's places
    for (;;) {
        if (mSet.stopping()) {
            if (staying) mSticky.fetch_sub(1);
            mSet.drop(e);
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
bool FrameServer::mayStay(const Endpoint* e) {
    const uid_t uid = e->rx.sender().uid;
    return uid == ownUid() || holdsAnyPermission(uid);
}

bool FrameServer::stick() {
    int sticky = mSticky.load();
    while (sticky + 1 < mThreads.load()) {
        if (mSticky.compare_exchange_weak(sticky, sticky + 1)) return true;
    }
    return false;
}

void FrameServer::waitForRead(Endpoint* e) {
    if (mSet.stopping() || e->closing) {
        mSet.drop(e);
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
    mSet.rearm(e, events);
}

// A connection that waits in the epoll set keeps no buffer of its own: until a frame's header is
// in, nothing is charged for it.
void FrameServer::releaseBuffer(Endpoint* e) {
    if (e->rx.inPayload() || e->request->dataCapacity() <= 256) return;
    const size_t capacity = e->request->dataCapacity();
    e->request->freeData();
    mSet.freed(capacity);
}

// The connection's next requests stay unread until the client has taken this reply
// (backpressure); it must within the frame timeout.
void FrameServer::waitForWrite(Endpoint* e) {
    releaseBuffer(e);
    e->waiting.store(WAIT_REPLY, std::memory_order_release);
    mSet.rearm(e, EPOLLOUT);
}

// A frame that cannot be served ends its connection; one too large to take is answered first.
// Only what the client sent is cause: not its hanging up between frames, nor the service's own
// trouble (memory, a socket error).
void FrameServer::refuse(Endpoint* e, status_t err) {
    if (err == DEAD_OBJECT || err == NO_MEMORY || err == UNKNOWN_ERROR) {
        if (err != DEAD_OBJECT) {
            HB_LOGE("\"%s\": dropping the connection of uid %u pid %d: %s", e->name.c_str(),
                    static_cast<unsigned>(e->last.uid), static_cast<int>(e->last.pid),
                    frameErrorName(err));
        }
        mSet.drop(e);
        return;
    }
    mSet.holdBack(e);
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
    mSet.drop(e);
}

// A frame refused at its header: above the limit, or beyond what its sender may hold now.
void FrameServer::logRefusal(const Endpoint* e) {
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

FrameServer::Next FrameServer::handleFrame(Endpoint* e) {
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
    mSet.freed(capacity);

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

void FrameServer::runOneway(IBinder* binder) {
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
        mSet.freed(capacity);
        mInFlight.fetch_sub(1);
    }
}

// Sends an answer with one sendmsg(). What the client's socket does not take now is kept, within
// bounds, and sent as it drains. NEXT_FRAME when it went whole; LET_GO when the connection waits
// for the client to take it, or is dropped.
FrameServer::Next FrameServer::answer(Endpoint* e, uint32_t seq, status_t status,
                                      const uint8_t* payload, size_t size, bool inFlight) {
    uint8_t header[kFrameHeaderSize];
    encodeFrameHeader(FrameHeader{kFrameMagic, FRAME_REPLY, static_cast<uint32_t>(status), 0,
                                  static_cast<uint32_t>(size), seq},
                      header);
    const ssize_t n = sendFrame(e->fd, header, payload, size, 0, MSG_DONTWAIT, NULL);
    if (n < 0) {  // a client that died meanwhile takes its reply with it
        if (inFlight) mInFlight.fetch_sub(1);
        mSet.drop(e);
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
        mSet.holdBack(e);
        mSet.drop(e);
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

status_t FrameServer::flush(Endpoint* e) {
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

void FrameServer::dropped(Endpoint* e) {
    if (e->outInFlight) mInFlight.fetch_sub(1);
}

}  // namespace host
}  // namespace android
