// Feeds arbitrary bytes to the host transport's frame receiver: the pure header, frame and
// greeting checks, and the receiver itself over a socket pair, as a service reads (keeping what
// it read ahead, asking the kernel for the sender) and as a client reads (keeping nothing, taking
// each frame's size from the receive budget), with the bytes arriving in chunks of a fuzzed size
// and the stream then ending as a peer that hangs up does. Whatever arrives, a frame is handed on
// only whole, within the limit, from its one sender, and the budget is given back whatever
// happens.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <binder/Parcel.h>

#include "FuzzFormat.h"
#include "host/base/ReceiveBudget.h"
#include "host/sockets/Connection.h"
#include "host/sockets/WireFormat.h"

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
    // A greeting is exactly a frame of its type and size, and reads back as its bytes.
    uint32_t code = 0;
    uint64_t instance = 0;
    if (parseGreeting(data, size, &code, &instance) == NO_ERROR) {
        FUZZ_CHECK(size == kGreetingFrameSize);
        uint8_t again[kGreetingFrameSize];
        encodeGreeting(code, instance, again);
        FUZZ_CHECK(memcmp(again, data, kGreetingFrameSize) == 0);
    }
}

struct Reader {
    const std::vector<uint8_t>& stream;
    const size_t limit;
    const bool asService;
    FrameReceiver rx;
    Parcel payload;
    size_t consumed = 0;
    bool ended = false;
    status_t last = NO_ERROR;

    Reader(const std::vector<uint8_t>& s, size_t l, bool service)
        : stream(s), limit(l), asService(service), rx(service, service) {}

    // Receives until the receiver wants more than the socket holds, or stops.
    void drain(int fd) {
        while (!ended) {
            const status_t err = rx.receive(fd, &payload, limit, false,
                                            asService ? NULL : &ReceiveBudget::self());
            if (err == WOULD_BLOCK) return;
            if (err != NO_ERROR) {
                ended = true;
                last = err;
                return;
            }
            const FrameHeader& h = rx.header();
            if (!asService)
                ReceiveBudget::self().give(h.size, (h.flags & IBinder::FLAG_ONEWAY) != 0);
            FUZZ_CHECK(h.magic == kFrameMagic);
            FUZZ_CHECK(h.size <= limit);
            FUZZ_CHECK(payload.dataSize() == h.size);
            FUZZ_CHECK(payload.dataPosition() == 0);
            FUZZ_CHECK(consumed + kFrameHeaderSize + h.size <= stream.size());
            uint8_t raw[kFrameHeaderSize];
            encodeFrameHeader(h, raw);
            FUZZ_CHECK(memcmp(raw, stream.data() + consumed, kFrameHeaderSize) == 0);
            if (h.size > 0) {
                FUZZ_CHECK(memcmp(payload.data(), stream.data() + consumed + kFrameHeaderSize,
                                  h.size) == 0);
            }
            if (asService) {
                FUZZ_CHECK(rx.sender().pid == getpid());
                FUZZ_CHECK(rx.sender().uid == getuid());
            }
            consumed += kFrameHeaderSize + h.size;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Input in(bytes, size);
    static const size_t kLimits[] = {0, 16, 4096, kDefaultMaxTransaction};
    const uint8_t mode = in.u8();
    const size_t limit = kLimits[mode % 4];
    // A service reads frames one after another and keeps what it read ahead; a client waiting
    // for its reply keeps nothing, and bytes behind the reply are garbage.
    const bool asService = (mode & 4) != 0;
    // The bytes arrive in chunks of this size (0: all at once).
    const size_t chunk = in.u8();
    const std::vector<uint8_t> stream = in.rest();

    checkParsed(stream.data(), stream.size(), limit);

    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    if (asService) {
        const int on = 1;
        FUZZ_CHECK(setsockopt(fds[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0);
    }
    Reader reader(stream, limit, asService);
    for (size_t at = 0; at < stream.size() && !reader.ended;) {
        const size_t n = chunk == 0 || chunk > stream.size() - at ? stream.size() - at : chunk;
        FUZZ_CHECK(send(fds[1], stream.data() + at, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n));
        at += n;
        reader.drain(fds[0]);
    }
    shutdown(fds[1], SHUT_WR);
    reader.drain(fds[0]);
    FUZZ_CHECK(reader.ended);  // the hang-up ends every stream

    const status_t err = reader.last;
    // The stream's end between frames is a hang-up; anywhere else it is a cut frame.
    if (reader.consumed == stream.size()) FUZZ_CHECK(err == DEAD_OBJECT);
    if (err == DEAD_OBJECT) FUZZ_CHECK(reader.consumed == stream.size());
    // A refusal for size is the header's own doing (above the limit, or larger than could ever
    // fit the budget, or its one-way half, with what the driver keeps of each), never what an
    // earlier frame left taken.
    if (err == FAILED_TRANSACTION) {
        FrameHeader h;
        const status_t parsed = parseFrameHeader(stream.data() + reader.consumed,
                                                 stream.size() - reader.consumed, limit, &h);
        FUZZ_CHECK(parsed == FAILED_TRANSACTION ||
                   (parsed == NO_ERROR && !asService &&
                    h.size > ReceiveBudget::largest((h.flags & IBinder::FLAG_ONEWAY) != 0, limit)));
    }
    close(fds[0]);
    close(fds[1]);
    return 0;
}
