/*
 * Runs each phase in the same shape: start a service, spawn client processes that each report a
 * Tally, collect them against a deadline, then turn the sums into verdict lines. A client that
 * does not report in time leaves no counts behind, so it is counted as lost or failed instead.
 * Each phase numbers its checking clients so that no two running at once share a SIM, since a
 * client can only predict replies about SIMs that nobody else changes. A failed verdict does not
 * stop a phase; the later checks still run.
 */
#include "Phases.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <vsim/IVSIMService.h>

#include "Client.h"
#include "Report.h"
#include "ServiceRun.h"
#include "support/ChildProcess.h"
#include "support/Clock.h"
#include "support/Deadline.h"
#include "support/ProcessStats.h"
#include "support/UnixSocket.h"
#include "support/WireFrames.h"

namespace android {
namespace load {

namespace {

// A client process, which reports its tally when collected.
using Child = test::ReportingChild<Tally>;

// A client that cannot be started ends the whole tool, so callers never hold a Child that is not
// running.
Child spawn(const std::function<Tally()>& body) {
    Child c;
    if (!c.start(body)) die("cannot start a client process: %s", strerror(errno));
    return c;
}

// A client that is killed in the middle of something: a stream of large calls, or a frame cut
// halfway, on a connection of its own.
Child victim(const std::string& socketPath, int kind, int id) {
    // Kind 0 streams calls, any other kind leaves a cut frame. Neither body ends by itself once
    // connected, so the caller has to kill the child.
    return spawn([socketPath, kind, id] {
        Tally t;
        if (kind == 0) {
            sp<IVSIMService> vsim = connect();
            if (vsim == NULL) return t;
            std::vector<unsigned char> block(256 * 1024, static_cast<unsigned char>(id));
            for (;;) free(vsim->auth("900000000000001", "00A4", block.size(), block.data()));
        }
        // Announce a transaction of 64 KiB and send only part of it.
        const int fd = test::connectUnix(socketPath);
        if (fd < 0) return t;
        // The header promises 65536 bytes but only 1024 follow, which leaves the service with
        // 64512 still to come when the client dies.
        std::vector<uint8_t> frame = test::frameHeader(test::kWireMagic, test::kWireTransaction,
                                                       IVSIMService::GET_VALUE, 0, 64 * 1024);
        frame.resize(frame.size() + 1024, 0x5a);
        // MSG_NOSIGNAL turns a connection closed by the service into an error return instead of a
        // SIGPIPE.
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) return t;
        // Staying alive keeps the connection open with its frame unfinished until the kill;
        // returning would close it early.
        for (;;) pause();
    });
}

}  // namespace

void phaseMixed(const Settings& s) {
    const int clients = s.full ? 64 : 16;
    const long long calls = s.full ? 10000 : 1000;
    printf("mixed: %d clients x %lld mixed transactions\n", clients, calls);
    Service service(s.service, 15);
    const long long start = test::monotonicMs();
    std::vector<Child> children;
    for (int c = 0; c < clients; ++c) {
        children.push_back(spawn([c, calls] { return runClient(c, calls, 0); }));
    }
    Tally sum;
    int lost = 0;
    for (Child& c : children) {
        Tally t;
        // The deadline counts from the phase's start and is shared, so all the clients together
        // get ten minutes, not ten each.
        if (!c.collect(test::Deadline::at(start + 600 * 1000), &t)) {
            ++lost;
            continue;
        }
        sum.add(t);
    }
    // At least 1, because the rate below divides by it.
    const long long ms = std::max(1LL, test::monotonicMs() - start);
    printf("  %lld transactions in %lld ms (%lld/s), slowest %lld ms\n", sum.calls, ms,
           sum.calls * 1000 / ms, sum.slowestMs);
    verdict(lost == 0, "every client finished (%d did not)", lost);
    // Catches clients that stopped early as well: one that could not connect or prime reports no
    // calls. The short form expects 16 x 1000 = 16000.
    verdict(sum.calls == clients * calls, "%lld of %lld transactions made", sum.calls,
            clients * calls);
    // A failure to connect or prime is in these totals but belongs to no operation, so the
    // breakdown may add up to less.
    if (!verdict(sum.wrong == 0 && sum.failed == 0, "every reply correct (%lld wrong, %lld failed)",
                 sum.wrong, sum.failed)) {
        printByOperation(sum);
    }
}

void phaseClientKill(const Settings& s) {
    const int checkers = s.full ? 16 : 4;
    const int victims = s.full ? 400 : 40;
    printf("client-kill: %d checking clients while %d clients are killed mid-call\n", checkers,
           victims);
    Service service(s.service, 15);
    {
        // Settle the service's own descriptors before counting them.
        sp<IVSIMService> vsim = connect();
        if (vsim != NULL) vsim->get_value();
    }
    // Taken before any checker or victim connects, so that whatever the phase leaves open shows up
    // as a difference at the end.
    const int baseline = test::openDescriptorCount(service.pid());
    const long long start = test::monotonicMs();
    const long long checkUntil = start + (s.full ? 60000 : 8000);
    std::vector<Child> children;
    for (int c = 0; c < checkers; ++c) {
        children.push_back(spawn([c, checkUntil] { return runClient(1000 + c, 0, checkUntil); }));
    }
    Random rnd(7);
    int killed = 0;
    // Stops half a second before the checkers do, so that they are still making calls when the
    // last victim dies.
    for (int v = 0; v < victims && test::monotonicMs() < checkUntil - 500; ++v) {
        Child c = victim(service.socket(), v % 2, v);
        // A delay of 2 to 31 ms; the fixed seed repeats the same series of delays in every run.
        usleep(1000 * (2 + rnd.below(30)));  // long enough to be inside a call or a frame
        c.kill();
        ++killed;
    }
    Tally sum;
    int lost = 0;
    for (Child& c : children) {
        Tally t;
        if (!c.collect(test::Deadline::at(checkUntil + 30000), &t)) {
            ++lost;
            continue;
        }
        sum.add(t);
    }
    printf("  %d clients killed; %lld checked transactions meanwhile\n", killed, sum.calls);
    verdict(lost == 0, "every checking client finished (%d did not)", lost);
    // Without a call made there would be nothing wrong either, so an empty sum must not pass.
    if (!verdict(sum.calls > 0 && sum.wrong == 0 && sum.failed == 0,
                 "every reply correct while clients died (%lld wrong, %lld failed)", sum.wrong,
                 sum.failed)) {
        printByOperation(sum);
    }

    // Afterwards the service still answers, and the dead clients' connections are gone.
    Tally after = runClient(2000, 200, 0);
    if (!verdict(after.calls == 200 && after.wrong == 0 && after.failed == 0,
                 "the service answers correctly afterwards")) {
        printByOperation(after);
    }
    int fds = -1;
    // Polled because the service notices and closes dead connections in its own time. |fds| keeps
    // the last reading for the verdict, which allows two above the baseline: with 20 before, up to
    // 22 pass.
    test::eventually(
            [&] {
                fds = test::openDescriptorCount(service.pid());
                return fds <= baseline + 2;
            },
            15000, 50);
    verdict(fds <= baseline + 2, "its descriptors come back: %d before, %d after", baseline, fds);
}

void phaseServiceKill(const Settings& s) {
    const int clients = s.full ? 64 : 16;
    const long long boundMs = 5000;
    printf("service-kill: the service is killed under %d clients\n", clients);
    Service service(s.service, 15);
    std::vector<Child> children;
    for (int c = 0; c < clients; ++c) {
        children.push_back(spawn([c] { return runUntilFailure(3000 + c); }));
    }
    usleep((s.full ? 3000 : 1000) * 1000);
    // Read before the kill, so that no failure caused by it can carry an earlier time. The
    // clients' times are compared with this one, which needs a clock that all the processes share.
    const long long killedAt = test::monotonicMs();
    service.kill9();
    // Starts at the kill, so that the maximum below never gives a negative delay: a kill at 5000
    // and a last return at 5012 give 12 ms.
    long long lastReturn = killedAt;
    int lost = 0, early = 0;
    long long calls = 0, wrong = 0;
    for (Child& c : children) {
        Tally t;
        // Five seconds beyond the bound, so that a call returning late is still measured and only
        // a client that hangs is lost.
        if (!c.collect(test::Deadline::at(killedAt + boundMs + 5000), &t)) {
            ++lost;
            continue;
        }
        calls += t.calls;
        wrong += t.wrong;
        // Also counts a client that never saw a failed call, such as one that could not connect or
        // that stopped at a wrong reply.
        if (t.failed == 0 || t.lastReturnMs < killedAt) ++early;
        lastReturn = std::max(lastReturn, t.lastReturnMs);
    }
    printf("  %lld transactions before the kill; the last pending call returned %lld ms after it\n",
           calls, lastReturn - killedAt);
    verdict(lost == 0, "no client hangs (%d did not finish within %lld ms)", lost, boundMs + 5000);
    verdict(lastReturn - killedAt <= boundMs, "every pending call returned within %lld ms",
            boundMs);
    verdict(early == 0 && wrong == 0,
            "replies were correct up to the kill, and calls failed only after it (%d early, "
            "%lld wrong)",
            early, wrong);
}

void phaseRss(const Settings& s) {
    const long long total = s.full ? 1000000 : 100000;
    const int clients = 16, rounds = 4;
    printf("rss: the service's resident memory over %lld transactions\n", total);
    Service service(s.service, 15);
    // The same clients every round, so that the service's store holds the same SIMs throughout.
    auto run = [&](long long n) {
        std::vector<Child> children;
        for (int c = 0; c < clients; ++c) {
            children.push_back(
                    spawn([c, n, clients] { return runClient(5000 + c, n / clients, 0); }));
        }
        Tally sum;
        for (Child& c : children) {
            Tally t;
            // Each wait gets a new 900 s. A client that does not report adds one failure, which is
            // enough to fail the verdict on replies.
            if (!c.collect(test::Deadline(900 * 1000), &t)) ++sum.failed;
            sum.add(t);
        }
        return sum;
    };
    const long idle = test::residentKb(service.pid());
    // A warm-up fills the store, the allocator's pools and the threads' stacks and buffers.
    Tally sum = run(total / 10);
    const long before = test::residentKb(service.pid());
    printf("  RSS %ld KiB idle, %ld KiB after a warm-up of %lld transactions\n", idle, before,
           sum.calls);
    const long long start = test::monotonicMs();
    long long calls = 0;
    long after = before, afterFirst = before;
    for (int r = 1; r <= rounds; ++r) {
        const Tally t = run(total / rounds);
        calls += t.calls;
        // The sum includes the warm-up, so a wrong reply there fails the phase too, while |calls|
        // covers just the measured rounds.
        sum.add(t);
        after = test::residentKb(service.pid());
        // Growth is measured from here: 8000 KiB before, 8600 after round one and 9000 at the end
        // count as 400, not 1000.
        if (r == 1) afterFirst = after;
        printf("  RSS %ld KiB after %lld transactions\n", after, calls);
    }
    const long long ms = std::max(1LL, test::monotonicMs() - start);
    printf("  %lld transactions in %lld ms (%lld/s)\n", calls, ms, calls * 1000 / ms);
    // Dividing a round among the clients drops the remainder, fewer than 16 calls a round. In the
    // short form 25000 / 16 gives 1562 each, 99968 in all, and the limit is 100000 - 64 = 99936.
    if (!verdict(calls >= total - clients * rounds && sum.wrong + sum.failed == 0,
                 "every reply correct (%lld wrong, %lld failed)", sum.wrong, sum.failed)) {
        printByOperation(sum);
    }
    // A leak grows with the count; what the allocator keeps settles within the first round.
    verdict(after - afterFirst <= 1024,
            "growth over the last %d rounds: %ld KiB (at most 1024); %ld KiB from the warm-up",
            rounds - 1, after - afterFirst, after - before);
}

}  // namespace load
}  // namespace android
