#include "ParcelBytes.h"

#include <string.h>

#include <utils/String16.h>

namespace android {
namespace test {

std::vector<uint8_t> contentOf(const Parcel& p) {
    return std::vector<uint8_t>(p.data(), p.data() + p.dataSize());
}

std::vector<uint8_t> bytePattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

void writeToken(Parcel& p, const char* descriptor) {
    p.writeInterfaceToken(String16(descriptor));
}

void writeSized(Parcel& p, const char* s) {
    p.writeInt32(static_cast<int32_t>(strlen(s)));
    p.writeCString(s);
}

}  // namespace test
}  // namespace android
