// vsim-load: load and fault tests against vsim-service over the host transport, on this machine
// only, each phase bounded in count and time.
//
//   mixed         N client processes make M mixed transactions each; every reply is checked
//                 against what the client sent and what the example service does with it.
//   client-kill   clients keep checking replies while other clients are killed (SIGKILL) in the
//                 middle of calls and of frames; the service must keep answering correctly and
//                 let go of the dead clients' connections.
//   service-kill  the service is killed (SIGKILL) under load; every pending call must return,
//                 failed, within a bound, and nothing may hang.
//   rss           the service's resident memory before and after T transactions.
//   attack        four uids granted nothing, 64 connections each, attack the service's socket
//                 (frames left unfinished, whole frames of the receive buffer's size, one-way
//                 floods, refusal floods, garbage) while granted callers call; prints their
//                 latency and errors, the log's growth and the service's memory (needs root).
//                 On the driver (--binder-device) the same attacks as the driver takes them, and
//                 the name squat (before the start, and while the service is killed and started
//                 again), the wedge, the descriptor flood, the name flood and one-way floods,
//                 against the service and the service manager, which the phase starts itself with
//                 a policy that gives "vsim" to the service's uid (the device must have no
//                 context manager yet: scripts/binder-vm.sh --attack runs it so); latencies are
//                 ratios to a run without attack (DriverAttack.cpp).
//
// Usage: vsim-load --service PATH [--full] [--phase NAME]... [--binder-device PATH]
//                  [--manager PATH]
// Each service runs in a private binder directory (VSIM_BINDER_DIR) that is removed at the end.
// --manager names vsim-servicemanager for the attack phase on the driver (default: the one beside
// the service).
//
// The phases are in Phases.cpp, the transactions and their checks in Operations.cpp, the client
// loops in Client.cpp, the verdicts in Report.cpp, the service of each phase in ServiceRun.cpp;
// the attack phase on the driver in DriverAttack.cpp and the Driver*.cpp beside it; child
// processes, clocks, descriptor counts, sockets, frames and raw driver calls come from
// tests/support.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <binder/HostBinder.h>

#include "Attack.h"
#include "Phases.h"
#include "Report.h"
#include "ServiceRun.h"
#include "support/Clock.h"
#include "support/SilentLog.h"

using namespace android::load;

namespace {

struct Phase {
    const char* name;
    void (*run)(const Settings& s);
};

const Phase kPhases[] = {
        {"mixed", phaseMixed}, {"client-kill", phaseClientKill}, {"service-kill", phaseServiceKill},
        {"rss", phaseRss},     {"attack", phaseAttack},
};

const Phase* findPhase(const std::string& name) {
    for (const Phase& p : kPhases) {
        if (name == p.name) return &p;
    }
    return NULL;
}

int usage() {
    std::string names;
    for (const Phase& p : kPhases) names += (names.empty() ? "" : "|") + std::string(p.name);
    fprintf(stderr,
            "usage: vsim-load --service PATH [--full] [--phase %s]... [--binder-device PATH]\n"
            "                 [--manager PATH]\n",
            names.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    std::vector<const Phase*> phases;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full") {
            s.full = true;
        } else if (a == "--service" && i + 1 < argc) {
            s.service = argv[++i];
        } else if (a == "--manager" && i + 1 < argc) {
            s.manager = argv[++i];
        } else if (a == "--binder-device" && i + 1 < argc) {
            android::host::setBinderDevice(argv[++i]);
        } else if (a == "--phase" && i + 1 < argc) {
            const Phase* const p = findPhase(argv[++i]);
            if (p == NULL) die("unknown phase %s", argv[i]);
            phases.push_back(p);
        } else {
            return usage();
        }
    }
    if (s.service.empty()) die("--service PATH is needed");
    if (s.manager.empty()) {
        const size_t slash = s.service.rfind('/');
        s.manager = (slash == std::string::npos ? "" : s.service.substr(0, slash + 1)) +
                    "vsim-servicemanager";
    }
    std::string unusable;
    if (android::host::openBinderDevice(&unusable) != android::NO_ERROR) {
        fprintf(stderr, "vsim-load: %s\n", unusable.c_str());
        return 3;
    }
    if (phases.empty()) {
        for (const Phase& p : kPhases) phases.push_back(&p);
    }
    // The transport logs every lost connection, which this tool makes on purpose.
    android::test::silenceLog();
    signal(SIGPIPE, SIG_IGN);
    setenv("VSIM_BINDER_WAIT_MS", "10000", 1);
    // Every client runs as this user: the services it starts hold all of their connections.
    setenv("VSIM_BINDER_MAX_CONNECTIONS_PER_UID", "100000", 0);

    const long long start = android::test::monotonicMs();
    for (const Phase* p : phases) p->run(s);
    printf("vsim-load: %s in %lld s\n", failures() == 0 ? "passed" : "FAILED",
           (android::test::monotonicMs() - start) / 1000);
    return failures() == 0 ? 0 : 1;
}
