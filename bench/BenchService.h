// The services the benchmarks talk to: every operation answers at once with a fixed result, so
// that what is measured is the call, not the work behind it.
#ifndef VSIM_BENCH_SERVICE_H
#define VSIM_BENCH_SERVICE_H

#include <condition_variable>
#include <mutex>

#include "support/NullVSIMService.h"

namespace android {
namespace bench {

// The IMSI, APDU and results the benchmarks send and receive.
extern const char kImsi[];
extern const char kApdu[];
extern const char kAuthResult[];

// The null implementation, answering kAuthResult, a value of 42 and records of version 2.
class BenchService : public test::NullVSIMService {
public:
    BenchService();
};

// A service whose get_value() waits, once entered, until release(): a transaction that holds the
// process-wide transaction lock for as long as a benchmark needs.
class BlockingService : public BenchService {
public:
    BlockingService();

    int get_value() override;

    // Waits until a get_value() has entered and blocks.
    void waitUntilHeld();
    void release();

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mHeld;
    bool mReleased;
};

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_SERVICE_H
