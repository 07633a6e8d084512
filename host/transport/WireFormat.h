/*
 * Private to the stand-in: the wire format of its socket transport. The frames that carry
 * transactions and their answers, and the checks a receiver makes on them, as pure functions
 * over bytes, so that a fuzzer can drive them without a socket.
 *
 * A frame is a 24-byte header in the host's byte order, then |size| payload bytes (the parcel):
 *   magic  'V' 'S' 'B' '2'
 *   type   FRAME_TRANSACTION or FRAME_REPLY
 *   code   the transaction code; in a reply, the status that transact() returns
 *   flags  FLAG_ONEWAY or 0; 0 in a reply
 *   size   the payload's byte count
 *   seq    the request's number, chosen by the client; a reply carries its request's
 * Every transaction gets exactly one reply: a one-way one a reply without payload that says
 * whether the service took it (NO_ERROR) or refused it (FAILED_TRANSACTION). Nothing in a frame
 * says who sent it: the receiver asks the kernel.
 */
#ifndef ANDROID_HOST_WIRE_FORMAT_H
#define ANDROID_HOST_WIRE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <utils/Errors.h>

namespace android {
namespace host {

const uint32_t kFrameMagic = 0x32425356;  // "VSB2" in memory
const size_t kFrameHeaderSize = 24;

// What a process on a device receives into: one buffer of 1 MiB - 8 KiB, shared by every
// transaction to it still being handled (and every reply to it on the way), of which one-way
// transactions may take half. Also the default of VSIM_BINDER_MAX_TRANSACTION; what each
// transaction takes of the buffer (ReceiveBudget) makes the largest one 80 bytes less.
const size_t kReceiveBufferSize = 1024 * 1024 - 8 * 1024;
const size_t kDefaultMaxTransaction = kReceiveBufferSize;

enum FrameType : uint32_t {
    FRAME_TRANSACTION = 1,
    FRAME_REPLY = 2,
};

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

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_WIRE_FORMAT_H
