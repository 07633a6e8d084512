/*
 * Turns parcels and hex text into byte vectors and back, so that tests compare whole contents. Hex
 * is read with one pending digit as the only state, and the write helpers append at the parcel's
 * current position, so their call order is the field order.
 */
#include "ParcelBytes.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utils/String16.h>

namespace android {
namespace test {

std::vector<uint8_t> contentOf(const Parcel& p) {
    return std::vector<uint8_t>(p.data(), p.data() + p.dataSize());
}

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<uint8_t> bytesFromHex(const char* hex) {
    std::vector<uint8_t> bytes;
    // The first digit of a pair, waiting for its second; -1 when none waits. A space leaves it
    // alone, so a pair may straddle one.
    int high = -1;
    for (const char* c = hex; *c != 0; ++c) {
        if (*c == ' ') continue;
        const int digit = digitValue(*c);
        if (digit < 0) {
            fprintf(stderr, "bytesFromHex: '%c' is no hex digit in \"%s\"\n", *c, hex);
            abort();
        }
        if (high < 0) {
            high = digit;
        } else {
            // For "4f", 4 << 4 | 15 gives 0x4f.
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        fprintf(stderr, "bytesFromHex: an odd number of digits in \"%s\"\n", hex);
        abort();
    }
    return bytes;
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xf];
    }
    return out;
}

std::vector<uint8_t> bytePattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // Wraps modulo 256: seed 250 gives 250, 7, 20.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

void writeToken(Parcel& p, const char* descriptor) {
    p.writeInterfaceToken(String16(descriptor));
}

void writeSized(Parcel& p, const char* s) {
    // The length leaves out the terminator that writeCString() adds: "abc" is 3, then four bytes.
    p.writeInt32(static_cast<int32_t>(strlen(s)));
    p.writeCString(s);
}

}  // namespace test
}  // namespace android
