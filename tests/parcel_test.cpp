// The stand-in's Parcel: alignment and padding, reads that fail without moving, the interface
// token, String16, and its storage (kept inside the parcel while small, on the heap past that).
#include <limits.h>
#include <stdint.h>

#include <vector>

#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include "support/IsStatus.h"
#include "support/ParcelBytes.h"

namespace android {
namespace test {
namespace {

// Sizes on both sides of the parcel's own storage and of each growth step.
const size_t kSizes[] = {0, 1, 4, 200, 252, 255, 256, 257, 300, 1000, 4096, 70000};

TEST(ParcelTest, WritesAreAlignedAndPaddedWithZeros) {
    Parcel p;
    p.writeCString("abcde");  // 6 bytes, padded to 8
    p.writeInt32(-2);
    const uint8_t block[3] = {0xff, 0xff, 0xff};
    p.writeByteArray(3, block);
    p.writeByteArray(0, nullptr);
    const std::vector<uint8_t> expected = {'a',  'b',  'c',  'd',  'e',  0,    0,    0,
                                           0xfe, 0xff, 0xff, 0xff, 3,    0,    0,    0,
                                           0xff, 0xff, 0xff, 0,    0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(expected, contentOf(p));
    EXPECT_EQ(expected.size(), p.dataSize());
    EXPECT_THAT(p.writeByteArray(size_t(INT32_MAX) + 1, block), IsStatus(BAD_VALUE));
}

TEST(ParcelTest, FailedReadsStayWhereTheyAre) {
    const uint8_t raw[] = {'h', 'i', 0, 0, 'n', 'o', 'n', 'u', 1, 2};
    Parcel p;
    p.setData(raw, sizeof(raw));
    EXPECT_STREQ("hi", p.readCString());
    EXPECT_EQ(4u, p.dataPosition());
    EXPECT_EQ(nullptr, p.readCString());  // no NUL before the end
    EXPECT_EQ(4u, p.dataPosition());
    EXPECT_EQ(nullptr, p.readInplace(8));  // 6 remain
    EXPECT_EQ(nullptr, p.readInplace(size_t(INT32_MAX) + 1));
    EXPECT_EQ(nullptr, p.readInplace(SIZE_MAX));
    EXPECT_EQ(4u, p.dataPosition());
    EXPECT_NE(nullptr, p.readInplace(4));
    int32_t v = 7;
    EXPECT_THAT(p.readInt32(&v), IsStatus(NOT_ENOUGH_DATA));  // 2 remain
    EXPECT_EQ(7, v);
    EXPECT_EQ(0, p.readInt32());
    EXPECT_EQ(8u, p.dataPosition());
    EXPECT_EQ(2u, p.dataAvail());
    EXPECT_EQ(nullptr, p.readInplace(2));  // padded to 4
    p.setDataPosition(100);
    EXPECT_EQ(0u, p.dataAvail());
    EXPECT_EQ(nullptr, p.readCString());
    EXPECT_EQ(nullptr, p.readInplace(0));
}

TEST(ParcelTest, UnpaddedLastStringKeepsTheParcelWhole) {
    // A received parcel whose last string ends without padding: reading it moves the position
    // past the padding, and dataSize() with it, as on the device; the parcel still holds every
    // byte it then claims, the padding as zeros.
    const uint8_t raw[] = {1, 0, 0, 0, 'h', 'i', 0};
    Parcel p;
    p.setData(raw, sizeof(raw));
    EXPECT_EQ(1, p.readInt32());
    EXPECT_STREQ("hi", p.readCString());
    EXPECT_EQ(8u, p.dataSize());
    EXPECT_EQ(8u, p.dataPosition());
    EXPECT_EQ(0u, p.dataAvail());
    EXPECT_EQ(nullptr, p.readCString());
    Parcel copy;
    EXPECT_THAT(copy.setData(p.data(), p.dataSize()), IsStatus(NO_ERROR));
    std::vector<uint8_t> padded(raw, raw + sizeof(raw));
    padded.push_back(0);
    EXPECT_EQ(padded, contentOf(copy));
}

TEST(ParcelTest, InterfaceTokenIsPolicyThenDescriptor) {
    Parcel p;
    p.writeInterfaceToken(String16("ab"));
    ASSERT_EQ(16u, p.dataSize());
    p.setDataPosition(4);
    EXPECT_EQ(2, p.readInt32());
    p.setDataPosition(0);
    EXPECT_TRUE(p.enforceInterface(String16("ab")));
    EXPECT_EQ(16u, p.dataPosition());
    for (const char* other : {"a", "abc", "", "AB"}) {
        p.setDataPosition(0);
        EXPECT_FALSE(p.enforceInterface(String16(other))) << other;
    }
}

TEST(ParcelTest, String16RejectsBadLengths) {
    for (int32_t len : {-1, -2, INT_MIN, INT_MAX, 1000}) {
        Parcel p;
        p.writeInt32(len);
        p.writeInt32(0x00410041);
        p.setDataPosition(0);
        size_t outLen = 99;
        EXPECT_EQ(nullptr, p.readString16Inplace(&outLen)) << len;
        EXPECT_EQ(0u, outLen);
    }
    // As on the device, the unit where the terminator belongs is not checked.
    Parcel unterminated;
    unterminated.writeInt32(1);
    unterminated.writeInt32(0x00410041);  // 'A' 'A': no terminator where one belongs
    unterminated.setDataPosition(0);
    size_t outLen;
    EXPECT_NE(nullptr, unterminated.readString16Inplace(&outLen));
    EXPECT_EQ(1u, outLen);
}

TEST(ParcelTest, String16IsReadAtAnOddPositionToo) {
    // As on the device there is no alignment check: the units come back misaligned, and are
    // only ever copied out with memcpy().
    const uint8_t raw[] = {0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0};
    Parcel p;
    p.setData(raw, sizeof(raw));
    p.setDataPosition(1);
    size_t outLen = 99;
    const char16_t* const units = p.readString16Inplace(&outLen);
    ASSERT_NE(nullptr, units);
    EXPECT_EQ(1u, outLen);
    EXPECT_EQ(0, memcmp(units, u"a", sizeof(char16_t)));
    EXPECT_EQ(9u, p.dataPosition());
    p.setDataPosition(1);
    EXPECT_TRUE(p.readString16() == String16("a"));
    EXPECT_EQ(9u, p.dataPosition());
}

TEST(ParcelTest, WritesKeepEveryByteAcrossGrowth) {
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> head = bytePattern(40, 1);
        const std::vector<uint8_t> body = bytePattern(size, 7);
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
        ASSERT_TRUE(b != nullptr);
        EXPECT_EQ(body, std::vector<uint8_t>(b, b + size));
        EXPECT_EQ(-5, p.readInt32());
        EXPECT_EQ(0u, p.dataAvail());
    }
}

TEST(ParcelTest, SetDataAndFreeDataReplaceTheContents) {
    for (size_t first : kSizes) {
        for (size_t second : {size_t(0), size_t(8), size_t(260), size_t(5000)}) {
            SCOPED_TRACE(::testing::Message() << first << " then " << second);
            const std::vector<uint8_t> a = bytePattern(first, 3);
            const std::vector<uint8_t> b = bytePattern(second, 9);
            Parcel p;
            ASSERT_THAT(p.setData(a.data(), a.size()), IsStatus(NO_ERROR));
            EXPECT_EQ(a, contentOf(p));
            ASSERT_THAT(p.setData(b.data(), b.size()), IsStatus(NO_ERROR));
            EXPECT_EQ(b, contentOf(p));
            EXPECT_EQ(0u, p.dataPosition());

            p.freeData();
            EXPECT_EQ(0u, p.dataSize());
            p.writeInt32(77);
            p.setDataPosition(0);
            EXPECT_EQ(77, p.readInt32());
        }
    }
}

TEST(ParcelTest, SetDataCapacityKeepsWhatWasWritten) {
    Parcel p;
    p.writeCString("kept");
    ASSERT_THAT(p.setDataCapacity(10000), IsStatus(NO_ERROR));
    EXPECT_GE(p.dataCapacity(), 10000u);
    p.setDataPosition(0);
    EXPECT_STREQ("kept", p.readCString());
}

}  // namespace
}  // namespace test
}  // namespace android
