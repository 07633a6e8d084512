// The monotonic clock, which no change of the wall clock moves: for bounds and for timing.
#ifndef VSIM_TESTING_CLOCK_H
#define VSIM_TESTING_CLOCK_H

#include <stdint.h>

namespace android {
namespace test {

int64_t monotonicNs();
int64_t monotonicMs();

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_CLOCK_H
