// The service process of the cross-process figures: a child forked before anything else runs,
// that publishes a BenchService through the platform API and serves it on its Binder threads.
#ifndef VSIM_BENCH_CROSS_PROCESS_H
#define VSIM_BENCH_CROSS_PROCESS_H

#include <vsim/IVSIMService.h>

namespace android {
namespace bench {

// Forks the service process, with VSIM_BINDER_DIR set to a fresh private directory for both.
// Called first in main(), while the process has one thread. False (logged) when it cannot.
bool startServiceProcess();

// Ends the service process and removes its directory.
void stopServiceProcess();

// A new proxy on the service, over its own connection; NULL when there is no service process.
sp<IVSIMService> connectToService();

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_CROSS_PROCESS_H
