/*
 * Private to the stand-in: one connection of its socket transport, as both ends use it. Frames
 * in and out of one socket, and what the kernel says of the peer.
 */
#ifndef ANDROID_HOST_CONNECTION_H
#define ANDROID_HOST_CONNECTION_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include <binder/Parcel.h>
#include <utils/Errors.h>

#include "WireFormat.h"

namespace android {
namespace host {

// Sends one frame. NO_ERROR, DEAD_OBJECT when the peer is gone, TIMED_OUT.
status_t writeFrame(int fd, uint32_t type, uint32_t code, uint32_t flags, const uint8_t* payload,
                    size_t size);

// Receives one frame into |header| and |payload| (replacing its contents, rewound).
//   NO_ERROR, DEAD_OBJECT (closed or reset before the first byte),
//   NOT_ENOUGH_DATA (closed inside the frame), BAD_TYPE (garbage),
//   FAILED_TRANSACTION (payload above |limit|; |header| is filled), TIMED_OUT, UNKNOWN_ERROR.
// The first read takes the header and up to kReadAhead bytes behind it at once, so that a small
// frame costs one system call. Bytes that came in past the frame's end are kept in |pending|, and
// a later call takes them first; on a connection that carries one frame at a time (a client
// waiting for its reply) |pending| is NULL, and such bytes are garbage (BAD_TYPE).
// With |patienceMs| >= 0 a socket whose own receive timeout is shorter is waited on until
// |patienceMs| have passed without the frame completing (TIMED_OUT then).
const size_t kReadAhead = 16384;
status_t readFrame(int fd, size_t limit, FrameHeader* header, Parcel* payload,
                   std::vector<uint8_t>* pending = NULL, int patienceMs = -1);

// How a failure of readFrame() that drops the connection reads in a log line.
const char* frameErrorName(status_t err);

// The process at the other end of |fd|, as the kernel saw it when it connected. -errno when the
// kernel does not say.
status_t peerCredentials(int fd, pid_t* pid, uid_t* uid);

// Sets how long one receive and one send on |fd| may block.
void setTimeouts(int fd, int receiveMs, int sendMs);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_CONNECTION_H
