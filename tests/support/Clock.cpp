/*
 * Reads CLOCK_MONOTONIC in nanoseconds; the millisecond form drops the remainder, so 1999999 ns
 * gives 1.
 */
#include "Clock.h"

#include <time.h>

namespace android {
namespace test {

int64_t monotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int64_t monotonicMs() {
    return monotonicNs() / 1000000;
}

}  // namespace test
}  // namespace android
