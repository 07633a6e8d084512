// End to end: frames that arrive together on one connection are each served and answered, in
// order.
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <binder/Parcel.h>

#include "e2e_support.h"
#include "host/transport/WireFormat.h"

namespace android {
namespace e2e {
namespace {

std::vector<uint8_t> frame(uint32_t code, uint32_t flags, const Parcel* payload = nullptr) {
    const size_t size = payload != nullptr ? payload->dataSize() : 0;
    uint8_t h[host::kFrameHeaderSize];
    host::encodeFrameHeader(host::FrameHeader{host::kFrameMagic, host::FRAME_TRANSACTION, code,
                                              flags, static_cast<uint32_t>(size)},
                            h);
    // Sized once and filled with memcpy: GCC 12's -Warray-bounds misreads a vector grown by
    // insert() behind a 20-byte array.
    std::vector<uint8_t> bytes(sizeof(h) + size);
    memcpy(bytes.data(), h, sizeof(h));
    if (size > 0) memcpy(bytes.data() + sizeof(h), payload->data(), size);
    return bytes;
}

TEST(BatchTest, FramesSentInOneWriteAreEachServedInOrder) {
    BinderDir dir;
    ServiceProcess service({vsimServicePath(), "--grant", std::to_string(getuid())}, "vsim");
    ASSERT_TRUE(service.waitReady()) << service.log();

    // Two one-way pings, then a text query and a ping that want replies, in one write.
    Parcel getText;
    getText.writeInterfaceToken(IVSIMService::descriptor);
    const std::vector<uint8_t> frames[] = {
            frame(IBinder::PING_TRANSACTION, IBinder::FLAG_ONEWAY),
            frame(IBinder::PING_TRANSACTION, IBinder::FLAG_ONEWAY),
            frame(IVSIMService::GET_TEXT, 0, &getText),
            frame(IBinder::PING_TRANSACTION, 0),
    };
    std::vector<uint8_t> bytes;
    for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
    const int fd = rawConnect(dir.socket("vsim"));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    shutdown(fd, SHUT_WR);
    std::vector<uint8_t> answer;
    EXPECT_TRUE(readUntilClosed(fd, &answer));
    close(fd);

    // Four answers: that each one-way ping was taken (no payload), the text as a sized string,
    // then the ping's status.
    std::vector<std::unique_ptr<Parcel>> replies;
    size_t at = 0;
    while (at < answer.size()) {
        host::FrameHeader h;
        const uint8_t* payload;
        ASSERT_EQ(NO_ERROR,
                  host::parseFrameHeader(answer.data() + at, answer.size() - at, 1 << 20, &h));
        ASSERT_LE(at + host::kFrameHeaderSize + h.size, answer.size());
        EXPECT_EQ(static_cast<uint32_t>(host::FRAME_REPLY), h.type);
        EXPECT_EQ(0u, h.code) << service.log();
        payload = answer.data() + at + host::kFrameHeaderSize;
        replies.emplace_back(new Parcel);
        replies.back()->setData(payload, h.size);
        at += host::kFrameHeaderSize + h.size;
    }
    ASSERT_EQ(4u, replies.size()) << service.log();
    EXPECT_EQ(0u, replies[0]->dataSize());
    EXPECT_EQ(0u, replies[1]->dataSize());
    const int32_t len = replies[2]->readInt32();
    const char* const text = replies[2]->readCString();
    ASSERT_TRUE(text != nullptr);
    EXPECT_EQ(static_cast<size_t>(len), strlen(text));
    EXPECT_NE(nullptr, strstr(text, "SIM(s)")) << text;
    EXPECT_EQ(4u, replies[3]->dataSize());
    EXPECT_EQ(NO_ERROR, replies[3]->readInt32());
}

}  // namespace
}  // namespace e2e
}  // namespace android
