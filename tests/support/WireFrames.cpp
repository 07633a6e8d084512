#include "WireFrames.h"

#include <string.h>

// The one place outside the stand-in that knows where its wire format lives.
#include "host/sockets/WireFormat.h"

#include "UnixSocket.h"

namespace android {
namespace test {

const size_t kWireHeaderSize = host::kFrameHeaderSize;
const uint32_t kWireMagic = host::kFrameMagic;
const uint32_t kWireTransaction = host::FRAME_TRANSACTION;
const uint32_t kWireReply = host::FRAME_REPLY;
const uint32_t kWireGreeting = host::FRAME_GREETING;
const size_t kWireGreetingSize = host::kGreetingFrameSize;
const uint32_t kGreetingServed = host::GREETING_SERVED;
const uint32_t kGreetingTooManyConnections = host::GREETING_TOO_MANY_CONNECTIONS;
const uint32_t kGreetingOutOfDescriptors = host::GREETING_OUT_OF_DESCRIPTORS;
const uint32_t kGreetingStopping = host::GREETING_STOPPING;
const uint32_t kGreetingHeldBack = host::GREETING_HELD_BACK;

namespace {

// The announced size is the payload's real one here; a header that announces something else comes
// from frameHeader.
std::vector<uint8_t> frameOf(uint32_t type, uint32_t code, uint32_t flags,
                             const std::vector<uint8_t>& payload, uint32_t seq) {
    // Sized once and filled with memcpy: GCC 12's -Warray-bounds misreads a vector grown by
    // insert() behind the header's array.
    std::vector<uint8_t> bytes(host::kFrameHeaderSize + payload.size());
    host::encodeFrameHeader(host::FrameHeader{host::kFrameMagic, type, code, flags,
                                              static_cast<uint32_t>(payload.size()), seq},
                            bytes.data());
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!payload.empty()) {
        memcpy(bytes.data() + host::kFrameHeaderSize, payload.data(), payload.size());
    }
    return bytes;
}

}  // namespace

std::vector<uint8_t> frameHeader(uint32_t magic, uint32_t type, uint32_t code, uint32_t flags,
                                 uint32_t size, uint32_t seq) {
    std::vector<uint8_t> bytes(host::kFrameHeaderSize);
    host::encodeFrameHeader(host::FrameHeader{magic, type, code, flags, size, seq}, bytes.data());
    return bytes;
}

std::vector<uint8_t> transactionFrame(uint32_t code, uint32_t flags,
                                      const std::vector<uint8_t>& payload, uint32_t seq) {
    return frameOf(host::FRAME_TRANSACTION, code, flags, payload, seq);
}

std::vector<uint8_t> replyFrame(status_t status, const std::vector<uint8_t>& payload,
                                uint32_t seq) {
    // The status keeps its bit pattern in the unsigned code: -32 travels as 4294967264.
    return frameOf(host::FRAME_REPLY, static_cast<uint32_t>(status), 0, payload, seq);
}

std::vector<uint8_t> greetingFrame(uint32_t code, uint64_t instance) {
    std::vector<uint8_t> bytes(host::kGreetingFrameSize);
    host::encodeGreeting(code, instance, bytes.data());
    return bytes;
}

// The outputs are written only once the whole greeting has parsed, so a false return leaves them
// untouched; either may be null.
bool readGreeting(int fd, uint32_t* code, uint64_t* instance) {
    uint8_t frame[host::kGreetingFrameSize];
    if (!readFully(fd, frame, sizeof(frame))) return false;
    uint32_t c;
    uint64_t i;
    if (host::parseGreeting(frame, sizeof(frame), &c, &i) != NO_ERROR) return false;
    if (code != NULL) *code = c;
    if (instance != NULL) *instance = i;
    return true;
}

status_t parseHeader(const uint8_t* bytes, size_t size, size_t limit, WireFrame* header) {
    // Zeroed first because the fields are copied out even when parsing fails.
    host::FrameHeader h = {};
    const status_t err = host::parseFrameHeader(bytes, size, limit, &h);
    header->type = h.type;
    header->code = h.code;
    header->flags = h.flags;
    header->size = h.size;
    header->seq = h.seq;
    header->payload.clear();
    return err;
}

// Frames are appended, and those before a bad one stay in |frames| when this returns false. Empty
// input gives true and no frames.
bool splitFrames(const std::vector<uint8_t>& bytes, size_t limit, std::vector<WireFrame>* frames) {
    size_t at = 0;
    while (at < bytes.size()) {
        WireFrame f;
        if (parseHeader(bytes.data() + at, bytes.size() - at, limit, &f) != NO_ERROR) return false;
        // Counts on parseHeader refusing fewer bytes than a header, or the unsigned subtraction
        // would wrap.
        const size_t left = bytes.size() - at - host::kFrameHeaderSize;
        if (f.size > left) return false;
        const uint8_t* payload = bytes.data() + at + host::kFrameHeaderSize;
        f.payload.assign(payload, payload + f.size);
        frames->push_back(f);
        at += host::kFrameHeaderSize + f.size;
    }
    return true;
}

}  // namespace test
}  // namespace android
