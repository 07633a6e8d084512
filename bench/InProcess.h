// What the rounds (Rounds.h) take from the in-process benchmarks: a proxy through the stub and the
// in-process transport, and the hand-written floor that does only the parcel work of a call.
#ifndef VSIM_BENCH_IN_PROCESS_H
#define VSIM_BENCH_IN_PROCESS_H

#include <vector>

#include <vsim/IVSIMService.h>

namespace android {
namespace bench {

// A proxy on a BenchService in this process, with this process's uid granted.
IVSIMService& inProcessProxy();

// The parcel work of a GET_VALUE round trip, and of an AUTH with |block|: the request written,
// copied and read as the stub reads it, the reply written, copied and read as the proxy does.
void floorGetValue();
void floorAuth(const std::vector<unsigned char>& block);

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_IN_PROCESS_H
