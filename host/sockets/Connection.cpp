#include "Connection.h"

#include <errno.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "base/CallingContext.h"
#include "base/ReceiveBudget.h"

namespace android {
namespace host {

namespace {

// A frame's buffer is made ready for the size of the one before it, up to this, so that a
// client that sends frames of one size has each received with one system call.
const size_t kMaxReadAhead = 256 * 1024;

// Past this, what was read ahead is given back once it is used up.
const size_t kKeptReadAhead = 4096;

// A frame's buffer grows as its payload arrives: when less than kMinRoom is left, by what it
// holds already (at least kMinGrowth), so that it is copied a few times at most and never holds
// much more than twice what came. kMargin covers the padding and the parcel's slack.
const size_t kMinRoom = 16 * 1024;
const size_t kMinGrowth = 64 * 1024;
const size_t kMargin = 8;

inline size_t roomIn(const Parcel* payload, size_t at) {
    const size_t capacity = payload->dataCapacity();
    return capacity > at + kMargin ? capacity - at - kMargin : 0;
}

inline size_t padded(size_t n) {
    return (n + 3) & ~static_cast<size_t>(3);
}

// Who sent the bytes of |msg|; false when the kernel did not say.
bool senderOf(msghdr* msg, Sender* out) {
    for (cmsghdr* c = CMSG_FIRSTHDR(msg); c != NULL; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS ||
            c->cmsg_len < CMSG_LEN(sizeof(ucred))) {
            continue;
        }
        ucred cred;
        memcpy(&cred, CMSG_DATA(c), sizeof(cred));
        // Bytes that reached the socket before it asked for credentials carry none: pid 0.
        if (cred.pid == 0) return false;
        out->pid = cred.pid;
        out->uid = cred.uid;
        return true;
    }
    return false;
}

}  // namespace

FrameReceiver::FrameReceiver(bool keepsReadAhead, bool wantsSender)
    : mKeepsReadAhead(keepsReadAhead),
      mWantsSender(wantsSender),
      mHeaderGot(0),
      mParsed(false),
      mWhole(false),
      mHaveSender(false),
      mHeader(),
      mSender{0, 0},
      mLastSize(0),
      mAheadAt(0),
      mAheadSender{0, 0},
      mGot(0),
      mBudget(NULL),
      mBudgetUid(0),
      mRefusal(ReceiveBudget::TAKEN) {
    memset(mRaw, 0, sizeof(mRaw));
}

FrameReceiver::~FrameReceiver() {
    fail(NO_ERROR);  // a frame left unfinished gives back what it took
}

void FrameReceiver::startFrame(Parcel* payload) {
    mWhole = false;
    mHeaderGot = 0;
    mParsed = false;
    mHaveSender = false;
    mGot = 0;
    mBudget = NULL;
    payload->setDataSize(0);
    payload->setDataPosition(0);
    if (mLastSize <= kMaxReadAhead && roomIn(payload, 0) < padded(mLastSize)) {
        payload->setDataCapacity(padded(mLastSize) + kMargin);
    }
}

status_t FrameReceiver::fail(status_t err) {
    if (mBudget != NULL) {
        mBudget->give(mHeader.size, (mHeader.flags & IBinder::FLAG_ONEWAY) != 0, mBudgetUid);
    }
    mBudget = NULL;
    return err;
}

bool FrameReceiver::fromSender(const Sender& from) {
    if (!mWantsSender) return true;
    if (!mHaveSender) {
        mSender = from;
        mHaveSender = true;
        return true;
    }
    return from == mSender;
}

status_t FrameReceiver::headerIn(size_t limit, ReceiveBudget* budget) {
    mRefusal = ReceiveBudget::TAKEN;
    status_t err = parseFrameHeader(mRaw, sizeof(mRaw), limit, &mHeader);
    if (err != NO_ERROR) return err;
    if (budget != NULL) {
        const uid_t uid = mWantsSender ? mSender.uid : ReceiveBudget::kOwn;
        const ReceiveBudget::Result r =
                budget->take(mHeader.size, (mHeader.flags & IBinder::FLAG_ONEWAY) != 0, uid);
        if (r != ReceiveBudget::TAKEN) {
            mRefusal = r;
            return FAILED_TRANSACTION;
        }
        mBudget = budget;
        mBudgetUid = uid;
    }
    mParsed = true;
    return NO_ERROR;
}

status_t FrameReceiver::whole(Parcel* payload) {
    payload->setDataPosition(0);
    mWhole = true;
    mLastSize = mHeader.size;
    mBudget = NULL;  // the caller's to give back now
    return NO_ERROR;
}

status_t FrameReceiver::takeReadAhead(Parcel* payload, size_t limit, ReceiveBudget* budget) {
    if (!fromSender(mAheadSender)) return fail(PERMISSION_DENIED);
    while (readAhead() > 0 && !(mParsed && mGot == mHeader.size)) {
        const uint8_t* const src = mAhead.data() + mAheadAt;
        const size_t avail = readAhead();
        if (!mParsed) {
            const size_t n =
                    avail < kFrameHeaderSize - mHeaderGot ? avail : kFrameHeaderSize - mHeaderGot;
            memcpy(mRaw + mHeaderGot, src, n);
            mHeaderGot += n;
            mAheadAt += n;
            if (mHeaderGot < kFrameHeaderSize) break;
            const status_t err = headerIn(limit, budget);
            if (err != NO_ERROR) return err;
            continue;
        }
        const size_t need = mHeader.size - mGot;
        const size_t n = avail < need ? avail : need;
        payload->setDataPosition(mGot);
        uint8_t* const dst = static_cast<uint8_t*>(payload->writeInplace(n));
        if (dst == NULL) return fail(NO_MEMORY);
        memcpy(dst, src, n);
        mGot += n;
        payload->setDataSize(mGot);
        mAheadAt += n;
    }
    if (readAhead() == 0) {
        if (mAhead.capacity() > kKeptReadAhead) {
            std::vector<uint8_t>().swap(mAhead);
        } else {
            mAhead.clear();
        }
        mAheadAt = 0;
    }
    if (mParsed && mGot == mHeader.size) return whole(payload);
    return WOULD_BLOCK;
}

status_t FrameReceiver::received(Parcel* payload, size_t n, const Sender& from, bool headerToo,
                                 size_t limit, ReceiveBudget* budget) {
    if (!fromSender(from)) {
        payload->setDataSize(mGot);
        return fail(PERMISSION_DENIED);
    }
    if (!headerToo) {
        mGot += n;
        payload->setDataSize(mGot);
    } else {
        const size_t toHeader =
                n < kFrameHeaderSize - mHeaderGot ? n : kFrameHeaderSize - mHeaderGot;
        mHeaderGot += toHeader;
        mGot = n - toHeader;  // behind the header, at the start of the payload's buffer
        payload->setDataSize(mGot);
        if (mHeaderGot < kFrameHeaderSize) return WOULD_BLOCK;
        const status_t err = headerIn(limit, budget);
        if (err != NO_ERROR) return err;
        if (mGot > mHeader.size) {
            // The start of the next frames came too.
            if (!mKeepsReadAhead) return fail(BAD_TYPE);
            const uint8_t* const extra = payload->data() + mHeader.size;
            mAhead.assign(extra, extra + (mGot - mHeader.size));
            mAheadAt = 0;
            mAheadSender = from;
            mGot = mHeader.size;
            payload->setDataSize(mGot);
        }
    }
    if (mParsed && mGot == mHeader.size) return whole(payload);
    return WOULD_BLOCK;
}

status_t FrameReceiver::receive(int fd, Parcel* payload, size_t limit, bool mayWait,
                                ReceiveBudget* budget) {
    if (mWhole || mHeaderGot == 0) startFrame(payload);
    if (readAhead() > 0) {
        const status_t err = takeReadAhead(payload, limit, budget);
        if (err != WOULD_BLOCK) return err;  // the read-ahead is used up otherwise
    }
    for (;;) {
        iovec iov[2];
        msghdr msg;
        memset(&msg, 0, sizeof(msg));
        msg.msg_iov = iov;
        const bool headerToo = !mParsed;
        // A receiver that needs no sender (a client waiting for its reply) takes the header and
        // what follows, up to a small frame's size, with one plain recv() into |small|, and then
        // copies the payload's part into the parcel: a reply of up to 2 KiB costs one system
        // call, and a recv() of one buffer less than a recvmsg() with two iovecs.
        uint8_t small[kSmallFrame];
        const bool intoSmall = headerToo && !mWantsSender;
        if (intoSmall) {
            iov[0].iov_base = small;
            iov[0].iov_len = sizeof(small);
            msg.msg_iovlen = 1;
        } else if (headerToo) {
            // The rest of the header, and whatever follows it straight into the payload's
            // buffer: as much as it holds without growing.
            iov[0].iov_base = mRaw + mHeaderGot;
            iov[0].iov_len = kFrameHeaderSize - mHeaderGot;
            msg.msg_iovlen = 1;
            payload->setDataPosition(0);
            // A buffer kept from a large frame takes no more of the next ones than one made
            // ready for them would.
            size_t room = roomIn(payload, 0) & ~static_cast<size_t>(3);
            if (room > kMaxReadAhead) room = kMaxReadAhead;
            void* const at = room > 0 ? payload->writeInplace(room) : NULL;
            if (at != NULL) {
                iov[1].iov_base = at;
                iov[1].iov_len = room;
                msg.msg_iovlen = 2;
            }
        } else {
            const size_t rest = mHeader.size - mGot;
            size_t room = roomIn(payload, mGot);
            if (room < rest && room < kMinRoom) {
                size_t step = mGot > kMinGrowth ? mGot : kMinGrowth;
                if (step > rest) step = rest;
                if (payload->setDataCapacity(mGot + step + kMargin) != NO_ERROR) {
                    payload->setDataSize(mGot);
                    return fail(NO_MEMORY);
                }
                room = roomIn(payload, mGot);
            }
            const size_t n = room < rest ? room : rest;
            payload->setDataPosition(mGot);
            void* const at = payload->writeInplace(n);
            if (at == NULL) return fail(NO_MEMORY);
            iov[0].iov_base = at;
            iov[0].iov_len = n;
            msg.msg_iovlen = 1;
        }
        union {
            cmsghdr align;
            char buf[CMSG_SPACE(sizeof(ucred))];
        } control;
        if (mWantsSender) {
            msg.msg_control = control.buf;
            msg.msg_controllen = sizeof(control.buf);
        }
        const int flags = mayWait ? 0 : MSG_DONTWAIT;
        ssize_t n;
        do {
            n = msg.msg_iovlen == 1 && !mWantsSender
                        ? recv(fd, iov[0].iov_base, iov[0].iov_len, flags)
                        : recvmsg(fd, &msg, flags | MSG_CMSG_CLOEXEC);
        } while (n < 0 && errno == EINTR);
        mayWait = false;
        if (n <= 0) {
            const int saved = errno;
            payload->setDataSize(mGot);
            const bool inFrame = mHeaderGot > 0;
            if (n == 0) return fail(inFrame ? NOT_ENOUGH_DATA : DEAD_OBJECT);
            errno = saved;
            if (saved == EAGAIN || saved == EWOULDBLOCK) return WOULD_BLOCK;
            if (saved == ECONNRESET || saved == EPIPE) {
                return fail(inFrame ? NOT_ENOUGH_DATA : DEAD_OBJECT);
            }
            return fail(UNKNOWN_ERROR);
        }
        if (intoSmall) {
            const size_t rest = kFrameHeaderSize - mHeaderGot;
            const size_t toHeader = static_cast<size_t>(n) < rest ? static_cast<size_t>(n) : rest;
            memcpy(mRaw + mHeaderGot, small, toHeader);
            const size_t behind = static_cast<size_t>(n) - toHeader;
            if (behind > 0) {
                payload->setDataPosition(0);
                void* const at = payload->writeInplace(behind);
                if (at == NULL) return fail(NO_MEMORY);
                memcpy(at, small + toHeader, behind);
            }
        }
        Sender from = {0, 0};
        if (mWantsSender && !senderOf(&msg, &from)) {
            payload->setDataSize(mGot);
            return fail(PERMISSION_DENIED);
        }
        const status_t err =
                received(payload, static_cast<size_t>(n), from, headerToo, limit, budget);
        if (err != WOULD_BLOCK) return err;
    }
}

void outgoingCredentials(OutgoingCredentials* out) {
    // A process that is not root, has one uid and may not set another keeps it for life: the
    // kernel's own credentials name it, at no cost. Any other asks for its uids on every call
    // (one system call), and says its effective uid itself when it differs from the real one.
    static const bool sMayChange = [] {
        uid_t r, e, s;
        if (getresuid(&r, &e, &s) != 0 || r != e || r != s || r == 0) return true;
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
        memset(data, 0, sizeof(data));
        if (syscall(SYS_capget, &header, data) != 0) return true;
        return (data[CAP_TO_INDEX(CAP_SETUID)].permitted & CAP_TO_MASK(CAP_SETUID)) != 0;
    }();
    static std::atomic<gid_t> sGid{getegid()};
    out->explicitly = false;
    if (!sMayChange) return;
    uid_t real, effective, saved;
    if (getresuid(&real, &effective, &saved) != 0 || real == effective) return;
    out->explicitly = true;
    out->cred.pid = ownPid();
    out->cred.uid = effective;
    out->cred.gid = sGid.load(std::memory_order_relaxed);
}

void refreshOutgoingCredentials(OutgoingCredentials* out) {
    out->cred.pid = getpid();
    out->cred.uid = geteuid();
    out->cred.gid = getegid();
}

ssize_t sendFrame(int fd, const uint8_t header[kFrameHeaderSize], const uint8_t* payload,
                  size_t size, size_t offset, int flags, const OutgoingCredentials* creds) {
    const bool withCredentials = creds != NULL && creds->explicitly;
    if (!withCredentials && offset == 0 && kFrameHeaderSize + size <= kSmallFrame) {
        // Copying a small frame costs less than the second iovec and the msghdr of a sendmsg().
        uint8_t frame[kSmallFrame];
        memcpy(frame, header, kFrameHeaderSize);
        if (size > 0) memcpy(frame + kFrameHeaderSize, payload, size);
        for (;;) {
            const ssize_t n = send(fd, frame, kFrameHeaderSize + size, flags | MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -errno;
        }
    }
    iovec iov[2];
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = iov;
    if (offset < kFrameHeaderSize) {
        iov[0].iov_base = const_cast<uint8_t*>(header + offset);
        iov[0].iov_len = kFrameHeaderSize - offset;
        iov[1].iov_base = const_cast<uint8_t*>(payload);
        iov[1].iov_len = size;
        msg.msg_iovlen = size > 0 ? 2 : 1;
    } else {
        iov[0].iov_base = const_cast<uint8_t*>(payload + (offset - kFrameHeaderSize));
        iov[0].iov_len = size - (offset - kFrameHeaderSize);
        msg.msg_iovlen = 1;
    }
    union {
        cmsghdr align;
        char buf[CMSG_SPACE(sizeof(ucred))];
    } control;
    if (withCredentials) {
        memset(&control, 0, sizeof(control));
        msg.msg_control = control.buf;
        msg.msg_controllen = sizeof(control.buf);
        cmsghdr* const c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_CREDENTIALS;
        c->cmsg_len = CMSG_LEN(sizeof(ucred));
        memcpy(CMSG_DATA(c), &creds->cred, sizeof(ucred));
    }
    for (;;) {
        const ssize_t n = sendmsg(fd, &msg, flags | MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -errno;
    }
}

const char* frameErrorName(status_t err) {
    switch (err) {
        case NOT_ENOUGH_DATA:
            return "truncated frame";
        case BAD_TYPE:
            return "garbage frame";
        case TIMED_OUT:
            return "timed out";
        case PERMISSION_DENIED:
            return "a frame without one sender";
        case NO_MEMORY:
            return "out of memory";
        default:
            return "error";
    }
}

status_t peerCredentials(int fd, pid_t* pid, uid_t* uid) {
    ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -errno;
    *pid = cred.pid;
    *uid = cred.uid;
    return NO_ERROR;
}

void setTimeouts(int fd, int receiveMs, int sendMs) {
    const timeval receive = {receiveMs / 1000, (receiveMs % 1000) * 1000};
    const timeval send = {sendMs / 1000, (sendMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
}

}  // namespace host
}  // namespace android
