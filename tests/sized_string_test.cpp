// The sized string that carries every string argument and result: its wire form, and the reader's
// refusal of lengths that do not fit what arrived.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Wire.h"
#include "support/ParcelBytes.h"

namespace android {
namespace test {
namespace {

TEST(SizedStringTest, WireFormIsLengthThenTheCStringPadded) {
    for (size_t len = 0; len <= 16; ++len) {
        SCOPED_TRACE(len);
        const std::string s(len, 'x');
        Parcel p;
        write_sized_string(p, s.c_str());
        std::vector<uint8_t> expected(4 + ((len + 1 + 3) & ~size_t(3)), 0);
        const int32_t n = static_cast<int32_t>(len);
        memcpy(expected.data(), &n, 4);
        memcpy(expected.data() + 4, s.data(), len);
        EXPECT_EQ(expected, contentOf(p));
    }
}

TEST(SizedStringTest, ReadsBackWithTheNextFieldIntact) {
    for (size_t len = 0; len <= 16; ++len) {
        SCOPED_TRACE(len);
        const std::string s(len, static_cast<char>('a' + len));
        Parcel p;
        write_sized_string(p, s.c_str());
        p.writeInt32(0x5a5a1234);
        p.setDataPosition(0);

        char* got = read_sized_string(p);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(s, got);
        EXPECT_EQ(0x5a5a1234, p.readInt32());
        free(got);
    }
}

TEST(SizedStringTest, StopsAtTheLengthWhateverTheBytesHold) {
    // A length shorter than the string, and a string with a NUL inside: the buffer holds exactly
    // the announced bytes and is always terminated.
    Parcel p;
    p.writeInt32(3);
    p.writeCString("abc");
    p.writeInt32(5);
    p.write("ab\0cd\0\0\0", 8);
    p.setDataPosition(0);
    char* first = read_sized_string(p);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("abc", first);
    char* second = read_sized_string(p);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(0, memcmp("ab\0cd\0", second, 6));
    free(first);
    free(second);
}

TEST(SizedStringTest, HostileLengthsYieldNoBuffer) {
    struct Case {
        const char* name;
        int32_t length;
        size_t bytesBehind;
    };
    const Case cases[] = {
            {"-1 (a zero-byte buffer)", -1, 16},
            {"-2", -2, 16},
            {"most negative", INT_MIN, 16},
            {"largest (size wraps)", INT_MAX, 16},
            {"2 GiB less a byte beyond", INT_MAX - 1, 16},
            {"far past what remains", 64, 16},
            {"no room for the terminator", 16, 16},
            {"nothing behind", 1, 0},
            {"empty string without terminator", 0, 0},
            {"a mebibyte announced", 1 << 20, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        p.writeInt32(c.length);
        std::vector<uint8_t> tail(c.bytesBehind, 'z');
        p.write(tail.data(), tail.size());
        p.setDataPosition(0);
        EXPECT_EQ(nullptr, read_sized_string(p));
    }

    // A request that ends before the length field.
    Parcel empty;
    EXPECT_EQ(nullptr, read_sized_string(empty));
}

TEST(SizedStringTest, ExactFitIsAccepted) {
    // Length 15 in 16 remaining bytes: the string and its terminator fill them.
    Parcel p;
    p.writeInt32(15);
    p.write("fifteen-bytes!!", 16);
    p.setDataPosition(0);
    char* got = read_sized_string(p);
    ASSERT_NE(nullptr, got);
    EXPECT_STREQ("fifteen-bytes!!", got);
    EXPECT_EQ(0u, p.dataAvail());
    free(got);
}

TEST(SizedStringTest, UnpaddedEndIsNotReadPast) {
    // A hand-made request whose last string is not padded to four bytes.
    const uint8_t raw[] = {2, 0, 0, 0, 'h', 'i', 0};
    Parcel p;
    p.setData(raw, sizeof(raw));
    char* got = read_sized_string(p);
    EXPECT_EQ(nullptr, got);
    free(got);
}

TEST(SizedStringTest, StringPastTheDataIsRefusedOverTheDevicesParcel) {
    // dataSize() follows a position past the data; what remains is still nothing.
    Parcel p;
    p.writeInt32(3);
    p.writeCString("abc");
    p.setDataPosition(12);
    EXPECT_EQ(nullptr, read_sized_string(p));
    EXPECT_EQ(12u, p.dataPosition());

    // A last string read past the end of the data.
    Parcel unpadded;
    const uint8_t raw[] = {1, 0, 0, 0, 'a', 0};
    unpadded.setData(raw, sizeof(raw));
    unpadded.setDataPosition(4);
    EXPECT_STREQ("a", unpadded.readCString());
    EXPECT_EQ(8u, unpadded.dataSize());
    EXPECT_EQ(nullptr, read_sized_string(unpadded));
    EXPECT_EQ(8u, unpadded.dataPosition());
}

}  // namespace
}  // namespace test
}  // namespace android
