/*
 * Private to the stand-in: one connection of its socket transport, as both ends use it. Frames
 * in and out of one socket, and what the kernel says of the peer.
 */
#ifndef ANDROID_HOST_CONNECTION_H
#define ANDROID_HOST_CONNECTION_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <vector>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>

#include "WireFormat.h"

namespace android {
namespace host {

class ReceiveBudget;

// A frame up to this size, header included, travels as one contiguous buffer: sent with one
// send() of a copy, and taken with one recv() (and a copy into the parcel) by a receiver that
// needs no sender. At this size a copy costs less than the msghdr and second iovec of sendmsg()
// and recvmsg(); past it a frame leaves straight from its parcel, and its rest arrives straight
// into the receiving one.
const size_t kSmallFrame = 2048;

// Who sent some bytes, as the kernel attached it to them (SCM_CREDENTIALS).
struct Sender {
    pid_t pid;
    uid_t uid;
    bool operator==(const Sender& o) const { return pid == o.pid && uid == o.uid; }
    bool operator!=(const Sender& o) const { return !(*this == o); }
};

// The receiving half of a connection: one frame after another, each put together from as many
// receives as its bytes arrive in. With the sender, the header and what comes behind it are
// received with one recvmsg() straight into the payload parcel's own buffer, which grows as the
// rest arrives (never to the announced size at once); without, with one recv() of up to
// kSmallFrame bytes whose payload part is copied into the parcel. Either way a small frame costs
// one system call.
class FrameReceiver {
public:
    // With |keepsReadAhead| bytes received past a frame's end are the start of the next frames
    // (a service reads frames one after another); without, they are garbage (a client waits for
    // exactly one reply). With |wantsSender| every receive asks the kernel who sent the bytes
    // (the socket needs SO_PASSCRED), and a frame must come whole from one sender.
    FrameReceiver(bool keepsReadAhead, bool wantsSender);

    // Receives what is there of the current frame into |payload|, whose contents it replaces.
    // With |mayWait| the first receive may block for as long as the socket's own timeout allows;
    // every other one takes only what is there. When |budget| is given, a frame takes its
    // cost from it as soon as the header is in, for its sender (the process itself when it
    // wants no sender); the caller gives it back once the frame is whole, the receiver when the
    // frame fails or is left unfinished.
    //   NO_ERROR            a whole frame: header(), sender() and |payload| (rewound) hold it
    //   WOULD_BLOCK         not whole yet; started() says whether any of it came
    //   DEAD_OBJECT         the peer closed or reset the connection between frames
    //   NOT_ENOUGH_DATA     closed inside a frame
    //   BAD_TYPE            not a frame, or bytes behind a frame when they are not kept
    //   FAILED_TRANSACTION  the payload announced is above |limit| or does not fit |budget|
    //                       (refusal() says why); header() is filled, nothing of the payload
    //                       is read
    //   PERMISSION_DENIED   bytes came without a sender, or from two senders in one frame
    //   NO_MEMORY, UNKNOWN_ERROR (errno holds the socket's error)
    // After NO_ERROR the next call starts on the next frame.
    status_t receive(int fd, Parcel* payload, size_t limit, bool mayWait,
                     ReceiveBudget* budget = NULL);

    ~FrameReceiver();

    const FrameHeader& header() const { return mHeader; }
    // Why the last FAILED_TRANSACTION came: ReceiveBudget's result, TAKEN for the limit.
    int refusal() const { return mRefusal; }
    // The header of the frame in progress is in: its payload is on its way into the parcel.
    bool inPayload() const { return mParsed && !mWhole; }
    const Sender& sender() const { return mSender; }
    // Some bytes of the frame in progress came, or are waiting in what was read ahead.
    bool started() const { return (!mWhole && mHeaderGot > 0) || readAhead() > 0; }
    // What was read ahead past the last whole frame.
    size_t readAhead() const { return mAhead.size() - mAheadAt; }
    // The size of the last whole frame's payload, a hint for the next one's buffer.
    size_t lastSize() const { return mLastSize; }

private:
    FrameReceiver(const FrameReceiver&);
    FrameReceiver& operator=(const FrameReceiver&);

    void startFrame(Parcel* payload);
    status_t takeReadAhead(Parcel* payload, size_t limit, ReceiveBudget* budget);
    status_t received(Parcel* payload, size_t n, const Sender& from, bool headerToo, size_t limit,
                      ReceiveBudget* budget);
    status_t headerIn(size_t limit, ReceiveBudget* budget);
    status_t whole(Parcel* payload);
    bool fromSender(const Sender& from);
    status_t fail(status_t err);

    const bool mKeepsReadAhead;
    const bool mWantsSender;
    uint8_t mRaw[kFrameHeaderSize];
    size_t mHeaderGot;
    bool mParsed;
    bool mWhole;
    bool mHaveSender;
    FrameHeader mHeader;
    Sender mSender;
    size_t mLastSize;
    std::vector<uint8_t> mAhead;  // bytes past the last frame, from mAheadAt on
    size_t mAheadAt;
    Sender mAheadSender;
    size_t mGot;             // payload bytes of the frame in progress
    ReceiveBudget* mBudget;  // what the frame in progress took its cost from
    uid_t mBudgetUid;        // for whom
    int mRefusal;
};

// The credentials a request goes out with. The kernel attaches the sender's real uid by itself;
// a process whose effective uid differs says that one, which is the one a device reports, and
// the kernel checks it.
struct OutgoingCredentials {
    bool explicitly;
    ucred cred;
};

// Fills |out| for a request sent now.
void outgoingCredentials(OutgoingCredentials* out);
// After the kernel refused |out| (EPERM: the process's ids changed), the ones it has now.
void refreshOutgoingCredentials(OutgoingCredentials* out);

// Sends what the socket takes now of the frame |header| + |payload|, from byte |offset| of it on,
// with one sendmsg(). |creds| (or NULL) go with it. The count sent (0 when the socket takes
// nothing now), or -errno.
ssize_t sendFrame(int fd, const uint8_t header[kFrameHeaderSize], const uint8_t* payload,
                  size_t size, size_t offset, int flags, const OutgoingCredentials* creds);

// How a failure of FrameReceiver::receive() that drops the connection reads in a log line.
const char* frameErrorName(status_t err);

// The process at the other end of |fd|, as the kernel saw it when it connected. -errno when the
// kernel does not say.
status_t peerCredentials(int fd, pid_t* pid, uid_t* uid);

// Sets how long one receive and one send on |fd| may block; 0 blocks for ever.
void setTimeouts(int fd, int receiveMs, int sendMs);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_CONNECTION_H
