/*
 * Private to the stand-in: the monotonic clock in milliseconds, for deadlines and waits.
 */
#ifndef ANDROID_HOST_CLOCK_H
#define ANDROID_HOST_CLOCK_H

#include <time.h>

namespace android {
namespace host {

inline long long monotonicMillis(clockid_t clock = CLOCK_MONOTONIC) {
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Ticks of a few milliseconds, without a system call: enough for the server's timers.
inline long long coarseMonotonicMillis() {
    return monotonicMillis(CLOCK_MONOTONIC_COARSE);
}

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_CLOCK_H
