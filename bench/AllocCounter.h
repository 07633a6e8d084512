// Counts the heap allocations of the calling thread. The benchmark binary replaces malloc() and
// its relatives, so every allocation of the library, the stand-in, libutils and operator new
// (which allocates through malloc()) passes through the counter.
#ifndef VSIM_BENCH_ALLOC_COUNTER_H
#define VSIM_BENCH_ALLOC_COUNTER_H

#include <stdint.h>

namespace android {
namespace bench {

// Allocations made on this thread since it started.
uint64_t threadAllocations();

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_ALLOC_COUNTER_H
