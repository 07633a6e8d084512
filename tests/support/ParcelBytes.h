// Parcels as bytes: their exact content (also as hex), to compare what crossed the wire, and
// builders of the fields a client's request is made of.
#ifndef VSIM_TESTING_PARCEL_BYTES_H
#define VSIM_TESTING_PARCEL_BYTES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <binder/Parcel.h>

namespace android {
namespace test {

// The whole content of |p|, whatever its position.
std::vector<uint8_t> contentOf(const Parcel& p);

// The content of a parcel built by |build|.
template <typename F>
std::vector<uint8_t> bytesOf(F build) {
    Parcel p;
    build(p);
    return contentOf(p);
}

// The bytes that |hex| spells, two digits a byte, spaces ignored: "0100 0000" is an int32 1.
// A malformed string is a mistake in the test: it aborts, saying so.
std::vector<uint8_t> bytesFromHex(const char* hex);
// |bytes| as lower-case hex digits, two a byte, no spaces: what a failure message can show.
std::string hexOf(const std::vector<uint8_t>& bytes);

// |size| bytes of a pattern that starts at |seed|, to tell every byte from its neighbours.
std::vector<uint8_t> bytePattern(size_t size, uint8_t seed);

// The interface token a proxy writes first.
void writeToken(Parcel& p, const char* descriptor = "quilvo.IVSIMService");
// A sized string as the library writes it: the strlen() as an int32, then the C string.
void writeSized(Parcel& p, const char* s);

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_PARCEL_BYTES_H
