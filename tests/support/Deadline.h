// Bounds in time, only so that a broken peer fails a test or a tool instead of hanging it.
#ifndef VSIM_TESTING_DEADLINE_H
#define VSIM_TESTING_DEADLINE_H

#include <stdint.h>

#include <functional>

namespace android {
namespace test {

// A moment |ms| milliseconds after the one it was made at, on the monotonic clock.
class Deadline {
public:
    explicit Deadline(int64_t ms);
    // The moment |monotonicMs| of monotonicMs(), for a deadline shared by several waits.
    static Deadline at(int64_t monotonicMs);

    bool passed() const;
    // What is left, 0 once passed and at most INT_MAX, as poll() takes it.
    int remainingMs() const;
    int64_t atMs() const { return mAtMs; }

private:
    int64_t mAtMs;
};

// Polls |done| every |pollMs| until it holds (true) or |boundMs| have passed (false).
bool eventually(const std::function<bool()>& done, int64_t boundMs, int64_t pollMs = 20);

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_DEADLINE_H
