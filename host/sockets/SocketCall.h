/*
 * Private to the stand-in: one call of a client over one connection of the socket transport.
 * The request goes out as a frame and its answer comes straight into the caller's parcel; the
 * reference (SocketRef) decides which connection, and what a failure means.
 */
#ifndef ANDROID_HOST_SOCKET_CALL_H
#define ANDROID_HOST_SOCKET_CALL_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <binder/Parcel.h>
#include <utils/Errors.h>

namespace android {
namespace host {

// One connection to a service, the timeout its socket has now (-1: set for one call, or not
// known), the number of its next request, which the reply carries back, and whether its
// greeting was read. Numbered per connection: threads calling at once share no counter.
struct Link {
    int fd;
    int timeoutMs;
    uint32_t seq;
    bool greeted;
};

// What a call learnt besides the answer's bytes.
struct CallOutcome {
    status_t status;  // the service's, when the answer came
    bool reusable;    // the connection may carry another call
    bool unsent;      // the service cannot have seen this one: closed before a byte of it went
};

// Sends one request on |link| and receives its answer straight into |answer| within |timeoutMs|
// (0: no bound): one sendmsg() and, for a reply that fits the parcel's buffer, one recvmsg().
// NO_ERROR when the answer came (|outcome->status| is the service's); otherwise what went wrong
// with the connection: TIMED_OUT, FAILED_TRANSACTION (a reply larger than could ever fit, or
// beyond this process's receive budget now), BAD_TYPE (not this call's reply), DEAD_OBJECT or
// another receive failure.
status_t callOn(Link* link, uint32_t code, uint32_t flags, const Parcel& data, Parcel* answer,
                int timeoutMs, CallOutcome* outcome);

// Sends a ping on |fd| and reads its answer within |timeoutMs| (0: no bound): NO_ERROR, or why
// there was none.
status_t pingOn(int fd, int timeoutMs);

// A code as the device's tools name it: a packed one as its four characters ('_PNG' for PING),
// any other in decimal and hex.
std::string codeName(uint32_t code);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_SOCKET_CALL_H
