// The stand-in's parcel storage (kept inside the parcel while small, on the heap past that) and
// the in-process transport's reply.
#include <binder/Parcel.h>

#include "VSIMTest.h"

namespace android {
namespace test {
namespace {

using ::testing::Return;

// Bytes step by 13 and wrap at 256: seed 1 gives 1, 14, 27. As 13 is odd, the sequence repeats
// after 256 bytes, so data copied to a slightly wrong offset shows up as a mismatch.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

// Sizes on both sides of the parcel's own storage and of each growth step.
const size_t kSizes[] = {0, 1, 4, 200, 252, 255, 256, 257, 300, 1000, 4096, 70000};

TEST(HostParcelTest, WritesKeepEveryByteAcrossGrowth) {
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> head = pattern(40, 1);
        const std::vector<uint8_t> body = pattern(size, 7);
        // The 40-byte head and the length word put the body at offset 44, so growth has to carry
        // earlier bytes along whichever write triggers it.
        Parcel p;
        p.write(head.data(), head.size());
        p.writeInt32(static_cast<int32_t>(size));
        p.write(body.data(), body.size());
        p.writeInt32(-5);

        p.setDataPosition(0);
        const uint8_t* h = static_cast<const uint8_t*>(p.readInplace(head.size()));
        ASSERT_TRUE(h != nullptr);
        EXPECT_EQ(head, std::vector<uint8_t>(h, h + head.size()));
        EXPECT_EQ(static_cast<int32_t>(size), p.readInt32());
        const uint8_t* b = static_cast<const uint8_t*>(p.readInplace(size));
        // For size 0 this still expects a pointer, because the parcel already has a buffer. For
        // size 1 the read moves by four, past the padding, or the -5 below would be misread.
        ASSERT_TRUE(b != nullptr);
        EXPECT_EQ(body, std::vector<uint8_t>(b, b + size));
        EXPECT_EQ(-5, p.readInt32());
        EXPECT_EQ(0u, p.dataAvail());
    }
}

TEST(HostParcelTest, SetDataAndFreeDataReplaceTheContents) {
    for (size_t first : kSizes) {
        // Pairing the sizes covers growing, shrinking and emptying, such as 70000 then 8, where
        // leftovers of the first contents would show in dataSize().
        for (size_t second : {size_t(0), size_t(8), size_t(260), size_t(5000)}) {
            SCOPED_TRACE(::testing::Message() << first << " then " << second);
            const std::vector<uint8_t> a = pattern(first, 3);
            const std::vector<uint8_t> b = pattern(second, 9);
            Parcel p;
            ASSERT_EQ(NO_ERROR, p.setData(a.data(), a.size()));
            EXPECT_EQ(a, std::vector<uint8_t>(p.data(), p.data() + p.dataSize()));
            ASSERT_EQ(NO_ERROR, p.setData(b.data(), b.size()));
            EXPECT_EQ(b, std::vector<uint8_t>(p.data(), p.data() + p.dataSize()));
            EXPECT_EQ(0u, p.dataPosition());

            p.freeData();
            EXPECT_EQ(0u, p.dataSize());
            // A freed parcel has to be usable again from offset 0, not just report a size of zero.
            p.writeInt32(77);
            p.setDataPosition(0);
            EXPECT_EQ(77, p.readInt32());
        }
    }
}

TEST(HostParcelTest, SetDataCapacityKeepsWhatWasWritten) {
    Parcel p;
    p.writeCString("kept");
    // The capacity request comes after the write, so the string has to survive the larger buffer.
    ASSERT_EQ(NO_ERROR, p.setDataCapacity(10000));
    EXPECT_GE(p.dataCapacity(), 10000u);
    p.setDataPosition(0);
    EXPECT_STREQ("kept", p.readCString());
}

class LoopbackReplyTest : public VSIMTest {};

// The service's reply replaces whatever the caller's parcel held, and reads from its start.
TEST_F(LoopbackReplyTest, ReplyHoldsOnlyWhatTheServiceWrote) {
    for (size_t before : {size_t(0), size_t(12), size_t(3000)}) {
        SCOPED_TRACE(before);
        Parcel data;
        writeToken(data);
        Parcel reply;
        const std::vector<uint8_t> junk = pattern(before, 5);
        reply.write(junk.data(), junk.size());
        EXPECT_CALL(*mService, get_value()).WillOnce(Return(0x1234));
        ASSERT_EQ(NO_ERROR, mRemote->transact(IVSIMService::GET_VALUE, data, &reply, 0));
        // One int32 is 4 bytes. With 3000 bytes of junk before the call, an appended reply would
        // measure 3004.
        EXPECT_EQ(4u, reply.dataSize());
        EXPECT_EQ(0u, reply.dataPosition());
        EXPECT_EQ(0x1234, reply.readInt32());
    }
}

TEST_F(LoopbackReplyTest, OneWayCallLeavesTheReplyAlone) {
    Parcel data;
    writeToken(data);
    Parcel reply;
    reply.writeInt32(99);
    EXPECT_CALL(*mService, get_value()).WillOnce(Return(1));
    // The service is still called once, but its value 1 must not reach the reply, which keeps the
    // 99 written beforehand.
    mRemote->transact(IVSIMService::GET_VALUE, data, &reply, IBinder::FLAG_ONEWAY);
    EXPECT_EQ(4u, reply.dataSize());
    reply.setDataPosition(0);
    EXPECT_EQ(99, reply.readInt32());
}

}  // namespace
}  // namespace test
}  // namespace android
