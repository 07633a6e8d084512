/*
 * The phases of the load and fault tests, each bounded in count and time, each against a
 * vsim-service of its own.
 */
#ifndef VSIM_LOAD_PHASES_H
#define VSIM_LOAD_PHASES_H

#include <string>

namespace android {
namespace load {

struct Settings {
    std::string service;  // the path of vsim-service
    std::string manager;  // the path of vsim-servicemanager, for the attack phase on the driver
    bool full = false;    // the full form rather than the short one
};

// N client processes make M mixed transactions each; every reply is checked against what the
// client sent and what the example service does with it.
void phaseMixed(const Settings& s);

// Clients keep checking replies while other clients are killed (SIGKILL) in the middle of calls
// and of frames; the service must keep answering correctly and let go of the dead clients'
// connections.
void phaseClientKill(const Settings& s);

// The service is killed (SIGKILL) under load; every pending call must return, failed, within a
// bound, and nothing may hang.
void phaseServiceKill(const Settings& s);

// The service's resident memory before and after T transactions.
void phaseRss(const Settings& s);

}  // namespace load
}  // namespace android

#endif  // VSIM_LOAD_PHASES_H
