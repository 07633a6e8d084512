#include "WireFormat.h"

#include <string.h>

#include <binder/IBinder.h>

namespace android {
namespace host {

status_t parseFrameHeader(const uint8_t* data, size_t size, size_t limit, FrameHeader* out) {
    if (data == NULL || size < kFrameHeaderSize) return NOT_ENOUGH_DATA;
    FrameHeader h;
    memcpy(&h.magic, data, 4);
    memcpy(&h.type, data + 4, 4);
    memcpy(&h.code, data + 8, 4);
    memcpy(&h.flags, data + 12, 4);
    memcpy(&h.size, data + 16, 4);
    memcpy(&h.seq, data + 20, 4);
    if (h.magic != kFrameMagic) return BAD_TYPE;
    switch (h.type) {
        case FRAME_TRANSACTION:
            if ((h.flags & ~static_cast<uint32_t>(IBinder::FLAG_ONEWAY)) != 0) return BAD_TYPE;
            break;
        case FRAME_REPLY:
            if (h.flags != 0) return BAD_TYPE;
            break;
        default:
            return BAD_TYPE;
    }
    *out = h;
    if (h.size > limit) return FAILED_TRANSACTION;
    return NO_ERROR;
}

status_t parseFrame(const uint8_t* data, size_t size, size_t limit, FrameHeader* out,
                    const uint8_t** payload) {
    status_t err = parseFrameHeader(data, size, limit, out);
    if (err != NO_ERROR) return err;
    // Cannot wrap: the header check has already refused fewer than 24 bytes. With 30 received and
    // 8 announced, 6 < 8 gives NOT_ENOUGH_DATA.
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

}  // namespace host
}  // namespace android
