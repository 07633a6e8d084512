// Frames of the host transport built and taken apart by hand, for tests and tools that send what
// no proxy would (garbage, cut frames, several frames in one write) and read what comes back.
#ifndef VSIM_TESTING_WIRE_FRAMES_H
#define VSIM_TESTING_WIRE_FRAMES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <utils/Errors.h>

namespace android {
namespace test {

extern const size_t kWireHeaderSize;
extern const uint32_t kWireMagic;
extern const uint32_t kWireTransaction;  // the two frame types
extern const uint32_t kWireReply;
extern const uint32_t kWireGreeting;  // the frame that opens every connection
extern const size_t kWireGreetingSize;
// A greeting's codes: served, or turned away for one of three reasons.
extern const uint32_t kGreetingServed;
extern const uint32_t kGreetingTooManyConnections;
extern const uint32_t kGreetingOutOfDescriptors;
extern const uint32_t kGreetingStopping;
extern const uint32_t kGreetingHeldBack;

// A frame's header fields and its payload.
struct WireFrame {
    uint32_t type = 0;
    uint32_t code = 0;  // in a reply, the status that transact() returns
    uint32_t flags = 0;
    uint32_t size = 0;  // as announced
    uint32_t seq = 0;   // the request's number, which its reply carries back
    std::vector<uint8_t> payload;
};

// A header with every field as given, well-formed or not.
std::vector<uint8_t> frameHeader(uint32_t magic, uint32_t type, uint32_t code, uint32_t flags,
                                 uint32_t size, uint32_t seq = 0);
// Whole frames around |payload|; a reply carries the number of the request it answers.
std::vector<uint8_t> transactionFrame(uint32_t code, uint32_t flags,
                                      const std::vector<uint8_t>& payload = {}, uint32_t seq = 0);
std::vector<uint8_t> replyFrame(status_t status, const std::vector<uint8_t>& payload = {},
                                uint32_t seq = 0);

// The greeting a service sends first on a connection, as instance |instance|.
std::vector<uint8_t> greetingFrame(uint32_t code, uint64_t instance);

// Reads the greeting that opens |fd|: false when the peer sent something else or went away.
bool readGreeting(int fd, uint32_t* code = NULL, uint64_t* instance = NULL);

// The header at the start of |bytes| as a receiver checks it, with a payload limit of |limit|:
// NO_ERROR, or the receiver's reason to refuse it. Only the header fields are filled.
status_t parseHeader(const uint8_t* bytes, size_t size, size_t limit, WireFrame* header);

// Splits |bytes| into frames of at most |limit| payload bytes each; false when something is left
// that is not a whole well-formed frame.
bool splitFrames(const std::vector<uint8_t>& bytes, size_t limit, std::vector<WireFrame>* frames);

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_WIRE_FRAMES_H
