/*
 * Keeps a deadline as an absolute monotonic millisecond, so successive waits on one object share
 * the same budget.
 */
#include "Deadline.h"

#include <limits.h>
#include <unistd.h>

#include "Clock.h"

namespace android {
namespace test {

Deadline::Deadline(int64_t ms) : mAtMs(monotonicMs() + ms) {}

Deadline Deadline::at(int64_t monotonicMs) {
    Deadline d(0);
    d.mAtMs = monotonicMs;
    return d;
}

bool Deadline::passed() const {
    return monotonicMs() >= mAtMs;
}

int Deadline::remainingMs() const {
    const int64_t left = mAtMs - monotonicMs();
    if (left <= 0) return 0;
    // Clamped before narrowing: 3000000000 ms left gives INT_MAX.
    return left < INT_MAX ? static_cast<int>(left) : INT_MAX;
}

bool eventually(const std::function<bool()>& done, int64_t boundMs, int64_t pollMs) {
    const Deadline deadline(boundMs);
    // The condition is tried first, so it runs at least once even with a bound of 0.
    while (!done()) {
        if (deadline.passed()) return false;
        usleep(static_cast<useconds_t>(pollMs * 1000));
    }
    return true;
}

}  // namespace test
}  // namespace android
