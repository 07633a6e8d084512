/*
 * What the children of both attack phases (Attack.cpp over the sockets, DriverAttack.cpp on the
 * driver) do alike: the switch to a uid of their own, and for the granted callers their steps
 * spread over the attack, the median and worst of their times, and the one-way SIM_ADD that the
 * uploader sends.
 */
#ifndef VSIM_LOAD_GRANTED_H
#define VSIM_LOAD_GRANTED_H

#include <sys/types.h>

#include <string>
#include <vector>

#include <binder/Parcel.h>

#include "Operations.h"

namespace android {
namespace load {

// Runs as |uid| (and a group of the same number) from now on, and dies with its parent.
bool becomeUid(uid_t uid);

// Sleeps until step |step| of |steps|, spread evenly over |spanMs| from |startMs|. False at once
// when the span ended more than |lateMs| ago: the steps left are not to be taken.
bool awaitStep(long long startMs, long long spanMs, int step, int steps, long long lateMs);

// The median and the worst of |ms|; both left as they are when it is empty.
void medianAndWorst(std::vector<double> ms, double* median, double* worst);

// Upload |i| of |round|: a one-way SIM_ADD of a SimInfo of version 1 under an IMSI of its own,
// given in |*imsi|, random in every other field.
void uploadRequest(int round, int i, Random& rnd, Parcel* data, std::string* imsi);

}  // namespace load
}  // namespace android

#endif  // VSIM_LOAD_GRANTED_H
