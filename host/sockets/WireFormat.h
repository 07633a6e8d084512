/*
 * Private to the stand-in: the wire format of its socket transport. The frames that carry
 * transactions and their answers, and the checks a receiver makes on them, as pure functions
 * over bytes, so that a fuzzer can drive them without a socket.
 *
 * A frame is a 24-byte header in the host's byte order, then |size| payload bytes (the parcel):
 *   magic  'V' 'S' 'B' '3'
 *   type   FRAME_TRANSACTION, FRAME_REPLY or FRAME_GREETING
 *   code   the transaction code; in a reply, the status that transact() returns; in a
 *          greeting, a Greeting
 *   flags  FLAG_ONEWAY or 0; 0 in a reply and a greeting
 *   size   the payload's byte count
 *   seq    the request's number, chosen by the client; a reply carries its request's
 * Every transaction gets exactly one reply: a one-way one a reply without payload that says
 * whether the service took it (NO_ERROR) or refused it (FAILED_TRANSACTION). Nothing in a frame
 * says who sent it: the receiver asks the kernel.
 *
 * Version 3 (magic VSB3) adds the greeting: the first frame of every connection, sent by the
 * service as it accepts, before the client sends anything. Its payload is the 8-byte number of
 * the service instance (chosen at random when it published), so that a reference learns which
 * instance it talks to before a request goes out; its code says whether the service serves the
 * connection or turns it away, and why. A turned-away connection is closed after its greeting.
 */
#ifndef ANDROID_HOST_WIRE_FORMAT_H
#define ANDROID_HOST_WIRE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <utils/Errors.h>

#include "base/DeviceLimits.h"

namespace android {
namespace host {

const uint32_t kFrameMagic = 0x33425356;  // "VSB3" in memory
const size_t kFrameHeaderSize = 24;

enum FrameType : uint32_t {
    FRAME_TRANSACTION = 1,
    FRAME_REPLY = 2,
    FRAME_GREETING = 3,
};

// A greeting's code: served, or turned away and why. Unknown codes read as turned away, so a
// new reason needs no new version: a client of version 3 that does not know it still waits and
// tries again.
enum Greeting : uint32_t {
    GREETING_SERVED = 0,
    GREETING_TOO_MANY_CONNECTIONS = 1,  // the client's uid holds the most connections it may
    GREETING_OUT_OF_DESCRIPTORS = 2,    // the service has none left for the connection (for a uid
                                        // granted nothing: none left of their quarter)
    GREETING_STOPPING = 3,              // the service is shutting down
    GREETING_HELD_BACK = 4,             // the client's uid is held back for a while: a connection
                                        // of it was hung up for cause
};

const size_t kGreetingPayloadSize = 8;
const size_t kGreetingFrameSize = kFrameHeaderSize + kGreetingPayloadSize;

struct FrameHeader {
    uint32_t magic;
    uint32_t type;
    uint32_t code;
    uint32_t flags;
    uint32_t size;
    uint32_t seq = 0;
};

// Checks the header at the start of |data|, of which |size| bytes were received.
//   NO_ERROR            |out| holds a well-formed header whose payload is at most |limit| bytes
//   NOT_ENOUGH_DATA     fewer than kFrameHeaderSize bytes
//   BAD_TYPE            not a frame: wrong magic, unknown type, unknown flags, flags in a reply
//   FAILED_TRANSACTION  well-formed, but the payload is larger than |limit|; |out| is filled
status_t parseFrameHeader(const uint8_t* data, size_t size, size_t limit, FrameHeader* out);

// Checks a whole frame: the header as above, and a payload of exactly the announced size.
// NOT_ENOUGH_DATA when fewer bytes follow the header, BAD_VALUE when more do. On success
// |*payload| points at the payload inside |data|.
status_t parseFrame(const uint8_t* data, size_t size, size_t limit, FrameHeader* out,
                    const uint8_t** payload);

// Writes |header| into |out| as the receiver parses it.
void encodeFrameHeader(const FrameHeader& header, uint8_t out[kFrameHeaderSize]);

// The greeting |code| of the service instance |instance|, as one frame.
void encodeGreeting(uint32_t code, uint64_t instance, uint8_t out[kGreetingFrameSize]);

// Checks a whole greeting frame. NO_ERROR with |*code| and |*instance| filled; NOT_ENOUGH_DATA
// when fewer bytes came; BAD_TYPE when it is no greeting or not of its size.
status_t parseGreeting(const uint8_t* data, size_t size, uint32_t* code, uint64_t* instance);

// How a greeting that turns a client away reads in a log line.
const char* greetingReason(uint32_t code);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_WIRE_FORMAT_H
