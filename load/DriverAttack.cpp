// The attack phase on the kernel's binder driver: the socket form's attacks as the driver takes
// them, and those that only the driver has (names, wedged binders, descriptors), one after
// another, each against a vsim-service of its own and the one service manager of the phase,
// while granted callers go on calling. It prints figures and, for each attack and for all,
// whether they met their aims; a miss fails nothing, since the figures depend on the machine.
#include "DriverAttack.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <binder/HostBinder.h>

#include "DriverAttackers.h"
#include "DriverGranted.h"
#include "DriverRun.h"
#include "Granted.h"
#include "support/ChildProcess.h"
#include "support/Clock.h"
#include "support/Deadline.h"
#include "support/ProcessStats.h"

namespace android {
namespace load {

namespace {

// When the attackers start: once the service serves, before it starts, or with it killed and
// started again in the middle.
enum class When { kDuring, kBeforeStart, kAcrossKill };

struct Row {
    const char* what;
    AttackKind kind;
    When when;
    long drainRate;  // how fast the service's stderr is read; 0: as fast as it comes
};

const Row kRows[] = {
        {"no attack: the run the latencies below are ratios to", AttackKind::kNone, When::kDuring,
         0},
        {"synchronous calls whose replies are never read, the device opened anew every 256",
         AttackKind::kUnreadReplies, When::kDuring, 0},
        {"one-way calls of 65,456 bytes (what a uid granted nothing may hold)",
         AttackKind::kOnewayShare, When::kDuring, 0},
        {"synchronous calls of 1,040,384 bytes (the whole receive buffer)",
         AttackKind::kWholeBuffer, When::kDuring, 0},
        {"one-way calls of 520,192 bytes (the kernel's whole one-way half)",
         AttackKind::kOnewayHalf, When::kDuring, 0},
        {"refusal floods, synchronous and one-way calls in turn", AttackKind::kRefusals,
         When::kDuring, 0},
        {"garbage to the service and the manager, the device opened anew for each call",
         AttackKind::kGarbage, When::kDuring, 0},
        {"refusal floods, stderr drained at 512 B/s", AttackKind::kRefusals, When::kDuring, 512},
        {"name squat before the start: ADD \"vsim\" every 20 ms from each uid", AttackKind::kSquat,
         When::kBeforeStart, 0},
        {"name squat in the gap after a kill: the same while the service is killed and started "
         "again",
         AttackKind::kSquat, When::kAcrossKill, 0},
        {"wedge: 64 names per uid whose binders never answer and replies are never read, again "
         "every 300 ms",
         AttackKind::kWedge, When::kDuring, 0},
        {"descriptor flood: 3,000 calls of 8 descriptors, 300 memfds of 1 MiB among them",
         AttackKind::kDescriptors, When::kDuring, 0},
        {"name flood: one uid adds 1,000 names of 127 units, over and over; 16 threads LIST",
         AttackKind::kNameFlood, When::kDuring, 0},
        {"one-way flood: 16 threads per uid, calls of 64 bytes", AttackKind::kOnewaySmall,
         When::kDuring, 0},
        {"one-way flood: 16 threads per uid, calls of 20 KiB", AttackKind::kOnewayLarge,
         When::kDuring, 0},
};

const long long kShortAttackMs = 800;
const long long kShortAfterMs = 1000;
// How long after an attack the uploader asks what the service stored: one-way calls still
// queued run meanwhile.
const long long kSettleMs = 200;
const int kGapMs = 1000;  // between the kill and the start again

// The aims, as the socket form's but for the latencies, which are figures only here: the
// emulated machine's times vary by more than any aim would.
const double kAimLogKibPerMinute = 1024;
const long kAimPeakKb = 2 * 1016 + 16 * 1024;
const long kAimAfterKb = 2 * 1024;

// The latencies of the run without attack.
struct Reference {
    double lookupMedianMs = 0;
    double lookupWorstMs = 0;
    double callMedianMs = 0;
    double callWorstMs = 0;
};

// What the tool reads of the two processes and the machine.
struct Sample {
    long managerKb = 0;
    long serviceKb = 0;
    // Of those, the pages the kernel put in their receive buffers' mappings.
    long managerBufferKb = 0;
    long serviceBufferKb = 0;
    int serviceFds = 0;
    long shmemKb = 0;

    void max(const Sample& o) {
        managerKb = std::max(managerKb, o.managerKb);
        serviceKb = std::max(serviceKb, o.serviceKb);
        managerBufferKb = std::max(managerBufferKb, o.managerBufferKb);
        serviceBufferKb = std::max(serviceBufferKb, o.serviceBufferKb);
        serviceFds = std::max(serviceFds, o.serviceFds);
        shmemKb = std::max(shmemKb, o.shmemKb);
    }
};

// The machine's shared memory (memfds among it), in KiB.
long shmemKb() {
    FILE* const f = fopen("/proc/meminfo", "r");
    if (f == NULL) return 0;
    char line[256];
    long value = 0;
    while (fgets(line, sizeof(line), f) != NULL) {
        if (strncmp(line, "Shmem:", 6) == 0) value = strtol(line + 6, NULL, 10);
    }
    fclose(f);
    return value;
}

Sample sample(const DriverManager& manager, const DriverService& service) {
    Sample s;
    s.managerKb = test::residentKb(manager.pid());
    s.serviceKb = test::residentKb(service.pid());
    const std::string device = host::binderDevice();
    s.managerBufferKb = test::mappedResidentKb(manager.pid(), device.c_str());
    s.serviceBufferKb = test::mappedResidentKb(service.pid(), device.c_str());
    s.serviceFds = test::openDescriptorCount(service.pid());
    s.shmemKb = shmemKb();
    return s;
}

// "median M ms, worst W ms" for the run without attack (|reference| NULL), else the two as
// ratios to its own, with the times after them.
std::string latencies(double medianMs, double worstMs, const double* reference) {
    char text[160];
    if (reference == NULL) {
        snprintf(text, sizeof(text), "median %.2f ms, worst %.2f ms", medianMs, worstMs);
    } else {
        snprintf(text, sizeof(text),
                 "median %.2fx, worst %.2fx the run without attack's (%.2f ms, %.2f ms)",
                 reference[0] > 0 ? medianMs / reference[0] : 0,
                 reference[1] > 0 ? worstMs / reference[1] : 0, medianMs, worstMs);
    }
    return text;
}

// The attackers of one attack, one process per uid.
class Attackers {
public:
    Attackers(AttackKind kind, const SharedWords* words, bool full)
        : mKind(kind), mWords(words), mFull(full) {}

    void start() {
        if (mKind == AttackKind::kNone) return;
        for (int a = 0; a < kAttackerUids; ++a) {
            mChildren.emplace_back();
            mChildren.back().start([this, a] {
                if (!becomeUid(attackerUid(a))) return AttackerFigures();
                return runAttacker(mKind, a, mWords->untilMs, mFull);
            });
        }
    }
    // Their counts added up; |*lost| those that did not report by |deadline|.
    AttackerFigures collect(const test::Deadline& deadline, int* lost) {
        AttackerFigures sum;
        *lost = 0;
        for (auto& child : mChildren) {
            AttackerFigures f;
            if (child.collect(deadline, &f)) {
                sum.add(f);
            } else {
                ++*lost;
            }
        }
        mChildren.clear();
        return sum;
    }

private:
    const AttackKind mKind;
    const SharedWords* const mWords;
    const bool mFull;
    std::vector<test::ReportingChild<AttackerFigures>> mChildren;
};

struct Outcome {
    std::string serviceWhy;  // why the service did not serve, when it did not
    bool called = false;
    CallFigures calls;
    bool uploaded = false;
    UploadFigures uploads;
    bool looked = false;
    OwnerFigures owner;
    int attackersLost = 0;
    AttackerFigures attackers;
    std::string managerLine;  // the manager's first refusal in its log
    double logKibPerMinute = 0;
    Sample before, peak, after;
};

void printAttackers(AttackKind kind, const Outcome& o) {
    const AttackerFigures& a = o.attackers;
    switch (kind) {
        case AttackKind::kNone:
            return;
        case AttackKind::kSquat:
            printf("    squatters: %lld ADDs of \"vsim\", %lld refused, %lld taken; %lld "
                   "transactions reached them, %lld of them from granted uids\n",
                   a.calls, a.refused, a.names, a.reached, a.fromGranted);
            printf("    the manager's first word on them: %s\n", o.managerLine.c_str());
            return;
        case AttackKind::kUnreadReplies:
            printf("    attackers: %lld calls, their replies never read\n", a.calls);
            return;
        case AttackKind::kGarbage:
            printf("    attackers: %lld calls of random words under random codes\n", a.calls);
            return;
        case AttackKind::kWedge:
            printf("    wedges: %lld ADDs whose replies and binders are never read\n", a.calls);
            return;
        case AttackKind::kDescriptors:
            printf("    descriptors: %lld calls carrying %lld (%lld memfds of 1 MiB), %lld refused "
                   "by the kernel; "
                   "the service held %d before, %d at most during, %d after; shared memory %ld "
                   "KiB over its baseline after\n",
                   a.calls, a.descriptors, a.memfds, a.refused, o.before.serviceFds,
                   o.peak.serviceFds, o.after.serviceFds, o.after.shmemKb - o.before.shmemKb);
            return;
        case AttackKind::kNameFlood:
            printf("    names: %lld ADDs, %lld taken, %lld refused (%lld of names the policy "
                   "gives, at the bound of 64 a uid); %lld LIST calls\n",
                   a.calls, a.names, a.refused, a.atBound, a.lists);
            return;
        default:
            printf("    attackers: %lld calls, %lld refused by the kernel\n", a.calls, a.refused);
            return;
    }
}

// What of |o| misses its aim, one phrase each.
std::vector<std::string> missedAims(AttackKind kind, const Outcome& o) {
    std::vector<std::string> missed;
    auto add = [&](const char* fmt, long long a, long long b = 0, long long c = 0) {
        char text[160];
        snprintf(text, sizeof(text), fmt, a, b, c);
        missed.push_back(text);
    };
    if (!o.serviceWhy.empty()) missed.push_back(o.serviceWhy);
    if (!o.called) missed.push_back("the granted caller did not finish");
    if (o.called && o.calls.errors > 0) add("%lld lookup or call errors", o.calls.errors);
    if (o.called && o.calls.impostor > 0) {
        add("%lld calls answered by a squatter", o.calls.impostor);
    }
    if (o.looked && o.owner.impostor > 0) {
        add("\"vsim\" led to another process %lld times", o.owner.impostor);
    }
    if (!o.looked) missed.push_back("the lookups as root did not finish");
    if (o.attackers.names > 0 && kind == AttackKind::kSquat) {
        add("a squatter took \"vsim\" %lld times", o.attackers.names);
    }
    if (o.attackers.reached > 0 && kind == AttackKind::kSquat) {
        add("%lld transactions reached a squatter", o.attackers.reached);
    }
    if (o.attackersLost > 0) add("%lld attackers did not report", o.attackersLost);
    if (!o.uploaded) missed.push_back("the uploader did not finish");
    if (o.uploaded &&
        (o.uploads.refused > 0 || o.uploads.stored < o.uploads.sent - o.uploads.lost)) {
        add("%lld one-way calls refused, %lld of %lld stored", o.uploads.refused, o.uploads.stored,
            o.uploads.sent - o.uploads.lost);
    }
    if (o.logKibPerMinute >= kAimLogKibPerMinute) {
        add("logs %lld KiB per minute", static_cast<long long>(o.logKibPerMinute));
    }
    const long managerPeak = o.peak.managerKb - o.before.managerKb;
    const long servicePeak = o.peak.serviceKb - o.before.serviceKb;
    if (managerPeak >= kAimPeakKb) {
        add("manager RSS %lld KiB over the baseline during", managerPeak);
    }
    if (servicePeak >= kAimPeakKb) {
        add("service RSS %lld KiB over the baseline during", servicePeak);
    }
    const long managerAfter = o.after.managerKb - o.before.managerKb;
    const long serviceAfter = o.after.serviceKb - o.before.serviceKb;
    if (managerAfter > kAimAfterKb) {
        add("manager RSS %lld KiB over the baseline after", managerAfter);
    }
    if (serviceAfter > kAimAfterKb) {
        add("service RSS %lld KiB over the baseline after", serviceAfter);
    }
    if (kind == AttackKind::kDescriptors) {
        if (o.after.serviceFds > o.before.serviceFds) {
            add("the service holds %lld descriptors after, %lld before", o.after.serviceFds,
                o.before.serviceFds);
        }
        if (o.after.shmemKb - o.before.shmemKb > kAimAfterKb) {
            add("shared memory %lld KiB over its baseline after",
                o.after.shmemKb - o.before.shmemKb);
        }
    }
    return missed;
}

void printOutcome(const Row& row, const Outcome& o, const Reference* ref, long long afterMs) {
    if (o.called) {
        const double lookupRef[] = {ref != NULL ? ref->lookupMedianMs : 0,
                                    ref != NULL ? ref->lookupWorstMs : 0};
        const double callRef[] = {ref != NULL ? ref->callMedianMs : 0,
                                  ref != NULL ? ref->callWorstMs : 0};
        printf("    granted lookups of \"vsim\": %s\n",
               latencies(o.calls.lookupMedianMs, o.calls.lookupWorstMs,
                         ref != NULL ? lookupRef : NULL)
                       .c_str());
        printf("    granted GET_VALUE: %d calls, %d errors, %d answered by a squatter; %s",
               o.calls.calls, o.calls.errors, o.calls.impostor,
               latencies(o.calls.callMedianMs, o.calls.callWorstMs, ref != NULL ? callRef : NULL)
                       .c_str());
        if (o.calls.gapRetries > 0) {
            printf("; %d lookups waited for the restart", o.calls.gapRetries);
        }
        printf("\n");
    } else {
        printf("    granted lookups and GET_VALUE: the caller did not finish\n");
    }
    if (o.uploaded) {
        printf("    granted one-way SIM_ADD: %d sent, %d refused, %d stored, the last %.1f s after "
               "the span of calls",
               o.uploads.sent, o.uploads.refused, o.uploads.stored,
               (kSettleMs + o.uploads.storedAfterMs) / 1000.0);
        if (o.uploads.lost > 0) printf(" (%d more went with the killed instance)", o.uploads.lost);
        printf("\n");
    } else {
        printf("    granted one-way SIM_ADD: the uploader did not finish\n");
    }
    if (o.looked && o.owner.unknown == o.owner.looks) {
        printf("    \"vsim\" looked up every 100 ms: no binder debugfs to tell whose it is\n");
    } else if (o.looked) {
        printf("    \"vsim\" looked up every 100 ms: %d times the service's binder, %d another "
               "process's, %d none\n",
               o.owner.real, o.owner.impostor, o.owner.none);
    }
    printAttackers(row.kind, o);
    printf("    logs: %.0f KiB per minute (service and manager)\n", o.logKibPerMinute);
    printf("    manager RSS over its baseline of %ld KiB: %ld KiB at most during, %ld KiB %.1f s "
           "after (its receive buffer's pages %ld KiB, %ld KiB at most, %ld KiB)\n",
           o.before.managerKb, o.peak.managerKb - o.before.managerKb,
           o.after.managerKb - o.before.managerKb, afterMs / 1000.0, o.before.managerBufferKb,
           o.peak.managerBufferKb, o.after.managerBufferKb);
    printf("    service RSS over its baseline of %ld KiB: %ld KiB at most during, %ld KiB %.1f s "
           "after (its receive buffer's pages %ld KiB, %ld KiB at most, %ld KiB)\n",
           o.before.serviceKb, o.peak.serviceKb - o.before.serviceKb,
           o.after.serviceKb - o.before.serviceKb, afterMs / 1000.0, o.before.serviceBufferKb,
           o.peak.serviceBufferKb, o.after.serviceBufferKb);
}

// One attack, its figures and its verdict; true when it met every aim. The run without attack
// (|isReference|) fills |*reference|; the others give their latencies as ratios to it.
bool run(const Settings& s, DriverManager& manager, SharedWords* words, const Row& row, int round,
         Reference* reference, bool isReference) {
    const long long attackMs = s.full ? 60 * 1000 : kShortAttackMs;
    const long long afterMs = s.full ? 10 * 1000 : kShortAfterMs;
    printf("  %s:\n", row.what);
    fflush(stdout);
    Outcome o;
    DriverService service(s.service, row.drainRate, &words->servicePid);
    Attackers attackers(row.kind, words, s.full);
    words->untilMs.store(LLONG_MAX);
    if (row.kind == AttackKind::kSquat) manager.watchLog("refused: ");
    if (row.when == When::kBeforeStart) {
        attackers.start();
        usleep(300 * 1000);  // squatting before the service is there
    }
    if (!service.start(&o.serviceWhy)) {
        words->untilMs.store(0);
        attackers.collect(test::Deadline(10000), &o.attackersLost);
        printf("    %s\n    verdict: missed: %s\n", o.serviceWhy.c_str(), o.serviceWhy.c_str());
        return false;
    }
    warmUp();
    usleep(100 * 1000);
    o.before = sample(manager, service);
    const long long logBefore = service.logBytes() + manager.logBytes();
    if (row.when != When::kBeforeStart) {
        attackers.start();
        usleep(100 * 1000);  // the attack is under way before the granted callers start
    }
    const long long start = test::monotonicMs();
    const long long end = start + attackMs;
    words->untilMs.store(end);
    const bool restarts = row.when == When::kAcrossKill;
    test::ReportingChild<CallFigures> caller;
    test::ReportingChild<UploadFigures> uploader;
    test::ReportingChild<OwnerFigures> looker;
    caller.start([&] { return grantedCalls(attackMs, restarts); });
    uploader.start([&] { return grantedUploads(round, attackMs, end + kSettleMs, restarts); });
    looker.start([&] { return checkOwner(end, &words->servicePid); });
    o.peak = o.before;
    bool restarted = !restarts;
    while (test::monotonicMs() < end) {
        if (!restarted && test::monotonicMs() >= start + attackMs / 3) {
            restarted = true;
            std::string why;
            if (!service.restart(kGapMs, &why)) o.serviceWhy = "after the kill, " + why;
        }
        o.peak.max(sample(manager, service));
        usleep(100 * 1000);
    }
    const long long logDuring = service.logBytes() + manager.logBytes() - logBefore;
    o.attackers = attackers.collect(test::Deadline::at(end + 10000), &o.attackersLost);
    // Bounded from the attack's end: a caller stuck in a call that never returns is killed.
    const test::Deadline bound = test::Deadline::at(end + kSettleMs + 20000);
    o.called = caller.collect(bound, &o.calls);
    o.uploaded = uploader.collect(bound, &o.uploads);
    o.looked = looker.collect(bound, &o.owner);
    const long long attackEnd = test::monotonicMs();
    while (test::monotonicMs() < attackEnd + afterMs) usleep(100 * 1000);
    o.after = sample(manager, service);
    o.logKibPerMinute = logDuring / 1024.0 * 60000.0 / attackMs;

    if (isReference && o.called) {
        reference->lookupMedianMs = o.calls.lookupMedianMs;
        reference->lookupWorstMs = o.calls.lookupWorstMs;
        reference->callMedianMs = o.calls.callMedianMs;
        reference->callWorstMs = o.calls.callWorstMs;
    }
    o.managerLine = manager.lineSeen();
    // Without a run to compare with, the times themselves.
    const bool compared = !isReference && reference->callMedianMs > 0;
    printOutcome(row, o, compared ? reference : NULL, afterMs);
    const std::vector<std::string> missed = missedAims(row.kind, o);
    std::string verdict = missed.empty() ? "every aim met" : "missed:";
    for (size_t i = 0; i < missed.size(); ++i) verdict += (i == 0 ? " " : "; ") + missed[i];
    printf("    verdict: %s\n", verdict.c_str());
    fflush(stdout);
    return missed.empty();
}

}  // namespace

void phaseDriverAttack(const Settings& s) {
    printf("attack on the driver: %d uids granted nothing against granted callers, the service "
           "and the service manager\n",
           kAttackerUids);
    if (getuid() != 0) {
        printf("  skipped: needs root, to run the attackers and callers as uids of their own\n");
        return;
    }
    SharedWords* const words = SharedWords::make();
    if (words == NULL) {
        printf("  skipped: no shared memory for the attackers\n");
        return;
    }
    DriverManager manager(s.manager);
    std::string why;
    if (!manager.start(&why)) {
        printf("  skipped: %s (this phase runs a service manager of its own, whose policy gives "
               "\"vsim\" to uid %u)\n",
               why.c_str(), static_cast<unsigned>(kServiceUid));
        return;
    }
    printf("  (the service runs as uid %u, to which the manager's policy gives \"vsim\"; aims: 0 "
           "errors; nothing but the service answers under \"vsim\"; no one-way call refused, all "
           "stored; logs under %.0f KiB per minute; the RSS of the manager and of the service "
           "under %ld KiB over their baselines during, within %ld KiB after; after the descriptor "
           "flood the service's descriptors and the shared memory back at their baselines. "
           "Latencies are ratios to the run without attack, figures and no aim)\n",
           static_cast<unsigned>(kServiceUid), kAimLogKibPerMinute, kAimPeakKb, kAimAfterKb);
    Reference reference;
    int round = 0;
    int met = 0;
    for (const Row& row : kRows) {
        met += run(s, manager, words, row, round, &reference, round == 0) ? 1 : 0;
        ++round;
    }
    // Figures, not a test: the status stays 0 whatever the machine gave.
    if (met == round) {
        printf("attack on the driver: every aim met in all %d runs\n", round);
    } else {
        printf("attack on the driver: %d of %d runs missed an aim (see their verdicts)%s\n",
               round - met, round, s.full ? "" : "; the short run's figures are rough");
    }
}

}  // namespace load
}  // namespace android
