// The host transport's wire format: its frame header and checks, as pure functions over bytes.
#include <vector>

#include <binder/IBinder.h>
#include <gtest/gtest.h>

#include "host/sockets/WireFormat.h"
#include "support/IsStatus.h"

namespace android {
namespace host {
namespace {

// Builds frames byte by byte and checks which status the parsers give for good, short and
// malformed ones. This helper encodes a header and puts payload bytes of 0xab behind it; the
// announced size and the real payload length are separate arguments, so a test can make them
// disagree. The sequence number is not an argument and is always 0. The tests go from the header
// alone, through the greeting and a round trip of the header's fields, to a whole frame with its
// payload.
std::vector<uint8_t> frame(uint32_t magic, uint32_t type, uint32_t code, uint32_t flags,
                           uint32_t size, size_t payload) {
    std::vector<uint8_t> bytes(kFrameHeaderSize + payload, 0xab);
    encodeFrameHeader(FrameHeader{magic, type, code, flags, size}, bytes.data());
    return bytes;
}

TEST(WireFormatTest, HeaderChecks) {
    const uint32_t M = kFrameMagic;
    const uint32_t T = FRAME_TRANSACTION, R = FRAME_REPLY, G = FRAME_GREETING;
    const uint32_t ONEWAY = IBinder::FLAG_ONEWAY;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // The largest payload size the header may announce, itself included: with 100, a size of
        // 100 passes and 101 is FAILED_TRANSACTION.
        size_t limit;
        status_t want;
    };
    // The header is judged by itself: the transaction row announces 100 bytes with none behind it
    // and still passes. Too few bytes for a header is NOT_ENOUGH_DATA, while a full header with a
    // wrong field is BAD_TYPE. The 0xffffffff row guards against 32-bit overflow, since adding the
    // header's length to that size would wrap to a small number and slip under the limit.
    const Case cases[] = {
            {"empty", {}, 100, NOT_ENOUGH_DATA},
            {"one byte short", std::vector<uint8_t>(kFrameHeaderSize - 1, 0), 100, NOT_ENOUGH_DATA},
            {"transaction", frame(M, T, 7, 0, 100, 0), 100, NO_ERROR},
            {"one-way transaction", frame(M, T, 7, ONEWAY, 0, 0), 100, NO_ERROR},
            {"reply", frame(M, R, static_cast<uint32_t>(-1), 0, 4, 0), 100, NO_ERROR},
            {"wrong magic", frame(M + 1, T, 7, 0, 0, 0), 100, BAD_TYPE},
            {"all zero", std::vector<uint8_t>(kFrameHeaderSize, 0), 100, BAD_TYPE},
            {"type 0", frame(M, 0, 7, 0, 0, 0), 100, BAD_TYPE},
            {"greeting", frame(M, G, GREETING_SERVED, 0, 8, 0), 100, NO_ERROR},
            {"type 4", frame(M, 4, 7, 0, 0, 0), 100, BAD_TYPE},
            {"flags in a greeting", frame(M, G, 0, ONEWAY, 8, 0), 100, BAD_TYPE},
            {"version 2", frame(0x32425356, T, 7, 0, 0, 0), 100, BAD_TYPE},
            {"unknown flag", frame(M, T, 7, 0x10, 0, 0), 100, BAD_TYPE},
            {"flags in a reply", frame(M, R, 0, ONEWAY, 0, 0), 100, BAD_TYPE},
            {"one byte over the limit", frame(M, T, 7, 0, 101, 0), 100, FAILED_TRANSACTION},
            {"size of 4 GiB", frame(M, T, 7, 0, 0xffffffffu, 0), 1 << 20, FAILED_TRANSACTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameHeader h = {};
        EXPECT_THAT(parseFrameHeader(c.bytes.data(), c.bytes.size(), c.limit, &h),
                    test::IsStatus(c.want));
    }
}

// The greeting that opens a connection: exactly its header and the instance's 8 bytes.
TEST(WireFormatTest, GreetingChecks) {
    uint8_t good[kGreetingFrameSize];
    // The eight bytes of the instance all differ, so a swapped or lost byte shows in the
    // comparison below.
    encodeGreeting(GREETING_TOO_MANY_CONNECTIONS, 0x0123456789abcdefULL, good);
    uint32_t code = 0;
    uint64_t instance = 0;
    // The rows below are made from these bytes, so they mean something only if the unchanged
    // greeting parses.
    ASSERT_THAT(parseGreeting(good, sizeof(good), &code, &instance), test::IsStatus(NO_ERROR));
    EXPECT_EQ(static_cast<uint32_t>(GREETING_TOO_MANY_CONNECTIONS), code);
    EXPECT_EQ(0x0123456789abcdefULL, instance);

    std::vector<uint8_t> longer(good, good + sizeof(good));
    longer.push_back(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        status_t want;
    };
    // The header counts before the length does. A greeting cut short behind a good header is
    // NOT_ENOUGH_DATA, but one that announces 4 bytes and brings all 4 is BAD_TYPE, although it is
    // also shorter than a whole greeting.
    const Case cases[] = {
            {"header only", std::vector<uint8_t>(good, good + kFrameHeaderSize), NOT_ENOUGH_DATA},
            {"one byte short", std::vector<uint8_t>(good, good + sizeof(good) - 1),
             NOT_ENOUGH_DATA},
            {"a byte behind it", longer, BAD_TYPE},
            {"a reply", frame(kFrameMagic, FRAME_REPLY, 0, 0, 8, 8), BAD_TYPE},
            {"of 4 bytes", frame(kFrameMagic, FRAME_GREETING, 0, 0, 4, 4), BAD_TYPE},
            {"of 9 bytes", frame(kFrameMagic, FRAME_GREETING, 0, 0, 9, 9), BAD_TYPE},
            {"garbage", std::vector<uint8_t>(kGreetingFrameSize, 0x5a), BAD_TYPE},
            {"with flags",
             [&] {
                 std::vector<uint8_t> b(good, good + sizeof(good));
                 // Rewrites just the header, with flags of 1; the length and the 8 instance bytes
                 // stay as they were.
                 encodeFrameHeader(FrameHeader{kFrameMagic, FRAME_GREETING, 0, 1, 8, 0}, b.data());
                 return b;
             }(),
             BAD_TYPE},
            {"with a number",
             [&] {
                 std::vector<uint8_t> b(good, good + sizeof(good));
                 // Encoded by hand because frame() cannot set the last field, the sequence number,
                 // which is 7 here; a greeting with a number other than 0 is refused.
                 encodeFrameHeader(FrameHeader{kFrameMagic, FRAME_GREETING, 0, 0, 8, 7}, b.data());
                 return b;
             }(),
             BAD_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(parseGreeting(c.bytes.data(), c.bytes.size(), &code, &instance),
                    test::IsStatus(c.want));
    }
}

TEST(WireFormatTest, HeaderRoundTrips) {
    // The code and the sequence number have their top bit set, so they come back equal only if all
    // 32 bits survive.
    const FrameHeader in = {kFrameMagic, FRAME_REPLY, 0x80000002u, 0, 1234, 0xfedcba98u};
    uint8_t raw[kFrameHeaderSize];
    encodeFrameHeader(in, raw);
    FrameHeader out = {};
    // The limit equals the announced size, 1234, which is the largest value that still passes.
    ASSERT_THAT(parseFrameHeader(raw, sizeof(raw), 1234, &out), test::IsStatus(NO_ERROR));
    EXPECT_EQ(in.type, out.type);
    EXPECT_EQ(in.code, out.code);
    EXPECT_EQ(in.size, out.size);
    EXPECT_EQ(in.seq, out.seq);
}

TEST(WireFormatTest, PayloadMustBeExactlyTheAnnouncedSize) {
    struct Case {
        uint32_t size;
        size_t received;
        status_t want;
    };
    // Too few bytes and too many get different answers: 7 of 8 is NOT_ENOUGH_DATA, 9 for 8 is
    // BAD_VALUE. A size of 0 is a valid frame, but then a single byte behind the header is already
    // too many.
    const Case cases[] = {
            {0, 0, NO_ERROR},        {8, 8, NO_ERROR},  {8, 7, NOT_ENOUGH_DATA},
            {8, 0, NOT_ENOUGH_DATA}, {8, 9, BAD_VALUE}, {0, 1, BAD_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " announced, " << c.received << " received");
        std::vector<uint8_t> bytes =
                frame(kFrameMagic, FRAME_TRANSACTION, 1, 0, c.size, c.received);
        FrameHeader h;
        const uint8_t* payload = NULL;
        // The limit of 64 is above every size in the table, so only the received length decides
        // the result.
        EXPECT_THAT(parseFrame(bytes.data(), bytes.size(), 64, &h, &payload),
                    test::IsStatus(c.want));
        if (c.want == NO_ERROR) {
            // The payload is a pointer into the caller's buffer and not a copy, so it is good only
            // as long as that buffer is. For an empty payload it points just past the header, at
            // the end of the bytes, and is not NULL.
            EXPECT_EQ(bytes.data() + kFrameHeaderSize, payload);
        }
    }
}

}  // namespace
}  // namespace host
}  // namespace android
