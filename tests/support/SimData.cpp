/*
 * Builds test data whose leading bytes are the version in host byte order and whose remaining
 * bytes depend on their index, so shifted or truncated data shows.
 */
#include "SimData.h"

#include <stdlib.h>
#include <string.h>

namespace android {
namespace test {

char* heapString(const char* s) {
    return strdup(s);
}

unsigned char* heapRecord(uint32_t version, size_t size, uint8_t fill) {
    unsigned char* r = static_cast<unsigned char*>(malloc(size));
    if (r == NULL) return NULL;
    memset(r, fill, size);
    // With |fill| 0xA5, byte 4 is 0xA9.
    for (size_t i = 4; i < size; ++i) r[i] = static_cast<unsigned char>(fill + i);
    // A size below four takes only that many bytes of the version.
    memcpy(r, &version, size < sizeof(version) ? size : sizeof(version));
    return r;
}

std::vector<unsigned char> simInfo(uint32_t version, size_t size) {
    std::vector<unsigned char> info(size);
    for (size_t i = 0; i < size; ++i) info[i] = static_cast<unsigned char>(i * 7 + 3);
    memcpy(info.data(), &version, size < sizeof(version) ? size : sizeof(version));
    return info;
}

}  // namespace test
}  // namespace android
