/*
 * The callers of the attack phase on the driver that the attacks must not reach: the granted
 * uids, calling through the stand-in's own API, and a root process that looks "vsim" up as
 * anyone may and asks the driver's debugfs which process the binder it got belongs to.
 */
#ifndef VSIM_LOAD_DRIVER_GRANTED_H
#define VSIM_LOAD_DRIVER_GRANTED_H

#include <sys/types.h>

#include <atomic>

namespace android {
namespace load {

// What the granted caller got: each call is a lookup of "vsim" and a GET_VALUE on what it found.
struct CallFigures {
    int calls = 0;
    int errors = 0;      // lookups that found nothing, calls that failed, calls never made
    int impostor = 0;    // calls that a squatter answered
    int gapRetries = 0;  // lookups and calls made again because the service was being restarted
    double lookupMedianMs = 0;
    double lookupWorstMs = 0;
    double callMedianMs = 0;
    double callWorstMs = 0;
};

struct UploadFigures {
    int sent = 0;
    int refused = 0;
    int stored = 0;
    int lost = 0;  // taken by an instance of the service that was killed afterwards
    // When the last of those stored was there, from the moment the uploader began to ask.
    int storedAfterMs = 0;
};

// Which process held the binder that "vsim" led to, looked up every 100 ms.
struct OwnerFigures {
    int looks = 0;
    int real = 0;      // the service's: a node of the process whose pid the tool started
    int impostor = 0;  // another process's
    int none = 0;      // no name, or the binder of a process that has died
    int unknown = 0;   // no debugfs to ask
};

// In a child of their own, as the granted uid: kCalls calls spread over |spanMs|; with
// |acrossRestart| the service goes and comes back meanwhile, and what meets the gap is tried
// again rather than counted as an error.
CallFigures grantedCalls(long long spanMs, bool acrossRestart);
// kUploads one-way SIM_ADDs spread over |spanMs|, then, from |checkAtMs| on, how many the
// service holds, asked until it holds them all or a bound passes.
UploadFigures grantedUploads(int round, long long spanMs, long long checkAtMs, bool acrossRestart);
// Granted calls and lookups on 16 threads at once, so that the baselines hold what each Binder
// thread of the service and the manager keeps once it has served.
void warmUp();
// As root: looks "vsim" up until |untilMs|, the service's pid read from |servicePid| each time.
OwnerFigures checkOwner(long long untilMs, const std::atomic<pid_t>* servicePid);

}  // namespace load
}  // namespace android

#endif  // VSIM_LOAD_DRIVER_GRANTED_H
