/*
 * The attack phase of the load tool: uids granted nothing attack the service's socket, one way
 * after another, while granted callers call; it prints what the granted callers got, how the log
 * grew and what the service's memory did, and a verdict on each attack and on all against their
 * aims (a miss fails nothing: the figures depend on the machine).
 */
#ifndef VSIM_LOAD_ATTACK_H
#define VSIM_LOAD_ATTACK_H

#include "Phases.h"

namespace android {
namespace load {

// Needs root (the attackers and callers run as throwaway uids); skipped with a line otherwise.
void phaseAttack(const Settings& s);

}  // namespace load
}  // namespace android

#endif  // VSIM_LOAD_ATTACK_H
