// What the benchmarks share: how they report their allocations.
#ifndef VSIM_BENCH_H
#define VSIM_BENCH_H

#include <stdint.h>

#include <benchmark/benchmark.h>

#include "AllocCounter.h"

namespace android {
namespace bench {

// The parcels of one round trip: the client's request and reply, the service's request and reply.
const int kParcelsPerRoundTrip = 4;

// Counts the allocations of the benchmark loop on the calling thread and reports them per
// iteration as "allocs"; with |libraryAllocs| >= 0 also what lies beyond the allocations the
// library makes by its own rules, per parcel, as "extra/parcel".
class AllocScope {
public:
    AllocScope(benchmark::State& state, int libraryAllocs = -1)
        : mState(state), mLibraryAllocs(libraryAllocs), mStart(threadAllocations()) {}
    ~AllocScope();

private:
    benchmark::State& mState;
    const int mLibraryAllocs;
    const uint64_t mStart;
};

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_H
