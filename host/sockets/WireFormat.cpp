/*
 * Turns frame headers and greetings into bytes and back, holding no state and touching no socket.
 * parseFrameHeader() makes the checks that parseFrame() and parseGreeting() build on, each adding
 * its own rule for the payload's length. The encoders check nothing, so a bad header is caught
 * only where it is parsed.
 */
#include "WireFormat.h"

#include <string.h>

#include <binder/IBinder.h>

namespace android {
namespace host {

status_t parseFrameHeader(const uint8_t* data, size_t size, size_t limit, FrameHeader* out) {
    if (data == NULL || size < kFrameHeaderSize) return NOT_ENOUGH_DATA;
    FrameHeader h;
    // Copied field by field, so |data| needs no alignment. The offsets must match those in
    // encodeFrameHeader().
    memcpy(&h.magic, data, 4);
    memcpy(&h.type, data + 4, 4);
    memcpy(&h.code, data + 8, 4);
    memcpy(&h.flags, data + 12, 4);
    memcpy(&h.size, data + 16, 4);
    memcpy(&h.seq, data + 20, 4);
    if (h.magic != kFrameMagic) return BAD_TYPE;
    switch (h.type) {
        case FRAME_TRANSACTION:
            // Any bit besides FLAG_ONEWAY is refused: 0x11 leaves 0x10 here.
            if ((h.flags & ~static_cast<uint32_t>(IBinder::FLAG_ONEWAY)) != 0) return BAD_TYPE;
            break;
        case FRAME_REPLY:
        case FRAME_GREETING:
            if (h.flags != 0) return BAD_TYPE;
            break;
        default:
            return BAD_TYPE;
    }
    *out = h;
    // Tested after |*out| is filled, so the caller still learns the |seq| and size of a frame that
    // is too large.
    if (h.size > limit) return FAILED_TRANSACTION;
    return NO_ERROR;
}

status_t parseFrame(const uint8_t* data, size_t size, size_t limit, FrameHeader* out,
                    const uint8_t** payload) {
    status_t err = parseFrameHeader(data, size, limit, out);
    if (err != NO_ERROR) return err;
    // Cannot wrap: the header check has refused anything under 24 bytes. With 30 bytes received, 6
    // are payload; an announced 8 gives NOT_ENOUGH_DATA, an announced 4 BAD_VALUE.
    const size_t received = size - kFrameHeaderSize;
    if (received < out->size) return NOT_ENOUGH_DATA;
    if (received > out->size) return BAD_VALUE;
    *payload = data + kFrameHeaderSize;
    return NO_ERROR;
}

void encodeFrameHeader(const FrameHeader& h, uint8_t out[kFrameHeaderSize]) {
    memcpy(out, &h.magic, 4);
    memcpy(out + 4, &h.type, 4);
    memcpy(out + 8, &h.code, 4);
    memcpy(out + 12, &h.flags, 4);
    memcpy(out + 16, &h.size, 4);
    memcpy(out + 20, &h.seq, 4);
}

void encodeGreeting(uint32_t code, uint64_t instance, uint8_t out[kGreetingFrameSize]) {
    encodeFrameHeader(FrameHeader{kFrameMagic, FRAME_GREETING, code, 0,
                                  static_cast<uint32_t>(kGreetingPayloadSize), 0},
                      out);
    memcpy(out + kFrameHeaderSize, &instance, kGreetingPayloadSize);
}

status_t parseGreeting(const uint8_t* data, size_t size, uint32_t* code, uint64_t* instance) {
    FrameHeader h;
    const status_t err = parseFrameHeader(data, size, kGreetingPayloadSize, &h);
    // Any other error becomes BAD_TYPE below, an oversized payload's FAILED_TRANSACTION included.
    // Testing |err| first there keeps unfilled fields of |h| from being read.
    if (err == NOT_ENOUGH_DATA) return err;
    // Nothing but the code and the instance may vary: a greeting reads back as its bytes.
    if (err != NO_ERROR || h.type != FRAME_GREETING || h.size != kGreetingPayloadSize ||
        h.flags != 0 || h.seq != 0) {
        return BAD_TYPE;
    }
    // A wrong header is refused from its first 24 bytes; a good one with 24 to 31 bytes is merely
    // incomplete.
    if (size < kGreetingFrameSize) return NOT_ENOUGH_DATA;
    if (size > kGreetingFrameSize) return BAD_TYPE;
    *code = h.code;
    memcpy(instance, data + kFrameHeaderSize, kGreetingPayloadSize);
    return NO_ERROR;
}

// Returns string literals, which the caller must not free.
const char* greetingReason(uint32_t code) {
    switch (code) {
        case GREETING_SERVED:
            return "served";
        case GREETING_TOO_MANY_CONNECTIONS:
            return "this uid holds the most connections it may";
        case GREETING_OUT_OF_DESCRIPTORS:
            return "the service is out of descriptors";
        case GREETING_STOPPING:
            return "the service is stopping";
        case GREETING_HELD_BACK:
            return "this uid is held back for a while";
        default:
            return "turned away";
    }
}

}  // namespace host
}  // namespace android
