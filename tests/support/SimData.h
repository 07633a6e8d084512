// The data an implementation and its callers hand each other: results on the heap, as the stub
// free()s them, and SimInfo blocks.
#ifndef VSIM_TESTING_SIM_DATA_H
#define VSIM_TESTING_SIM_DATA_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace android {
namespace test {

// A malloc()ed copy of |s|.
char* heapString(const char* s);

// A malloc()ed record of |size| bytes: |version| first, then a pattern that starts at |fill|.
unsigned char* heapRecord(uint32_t version, size_t size, uint8_t fill = 0xA5);

// A SimInfo block of |size| bytes with |version| first and a recognisable pattern behind it.
std::vector<unsigned char> simInfo(uint32_t version, size_t size);

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_SIM_DATA_H
