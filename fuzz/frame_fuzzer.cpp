// Feeds arbitrary bytes to the host transport's frame reader: the pure header and frame checks,
// and the socket reader itself, with and without keeping what it reads ahead, over a socket pair
// that holds the bytes and then ends as a peer that hangs up does. Whatever arrives, a frame is
// handed on only whole and within the limit.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <binder/Parcel.h>

#include "FuzzFormat.h"
#include "host/transport/Connection.h"
#include "host/transport/WireFormat.h"

using namespace android;
using namespace android::fuzz;
using namespace android::host;

namespace {

void checkParsed(const uint8_t* data, size_t size, size_t limit) {
    FrameHeader header;
    const status_t headerErr = parseFrameHeader(data, size, limit, &header);
    FrameHeader whole;
    const uint8_t* payload = NULL;
    const status_t err = parseFrame(data, size, limit, &whole, &payload);
    if (err == NO_ERROR) {
        FUZZ_CHECK(headerErr == NO_ERROR);
        FUZZ_CHECK(whole.magic == kFrameMagic);
        FUZZ_CHECK(whole.size <= limit && whole.size == size - kFrameHeaderSize);
        FUZZ_CHECK(payload == data + kFrameHeaderSize);
        // The header written back reads as the same bytes.
        uint8_t again[kFrameHeaderSize];
        encodeFrameHeader(whole, again);
        FUZZ_CHECK(memcmp(again, data, kFrameHeaderSize) == 0);
    } else {
        FUZZ_CHECK(payload == NULL);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Input in(bytes, size);
    static const size_t kLimits[] = {0, 16, 4096, kDefaultMaxTransaction};
    const uint8_t mode = in.u8();
    const size_t limit = kLimits[mode % 4];
    // A service reads frames one after another and keeps what it read ahead; a client waiting
    // for its reply keeps nothing, and bytes behind the reply are garbage.
    const bool keepsReadAhead = (mode & 4) != 0;
    const std::vector<uint8_t> stream = in.rest();

    checkParsed(stream.data(), stream.size(), limit);

    // The same bytes as a stream: frames one after another until the reader stops.
    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    if (!stream.empty()) {
        FUZZ_CHECK(send(fds[1], stream.data(), stream.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(stream.size()));
    }
    shutdown(fds[1], SHUT_WR);

    size_t consumed = 0;
    std::vector<uint8_t> pending;
    for (;;) {
        FrameHeader header;
        Parcel payload;
        const status_t err =
                readFrame(fds[0], limit, &header, &payload, keepsReadAhead ? &pending : NULL);
        if (err != NO_ERROR) {
            // The stream's end between frames is a hang-up; anywhere else it is a cut frame.
            if (consumed == stream.size()) FUZZ_CHECK(err == DEAD_OBJECT);
            if (err == DEAD_OBJECT) FUZZ_CHECK(consumed == stream.size());
            break;
        }
        FUZZ_CHECK(header.magic == kFrameMagic);
        FUZZ_CHECK(header.size <= limit);
        FUZZ_CHECK(payload.dataSize() == header.size);
        FUZZ_CHECK(consumed + kFrameHeaderSize + header.size <= stream.size());
        if (header.size > 0) {
            FUZZ_CHECK(memcmp(payload.data(), stream.data() + consumed + kFrameHeaderSize,
                              header.size) == 0);
        }
        consumed += kFrameHeaderSize + header.size;
    }
    close(fds[0]);
    close(fds[1]);
    return 0;
}
