/*
 * Measures calls to the VSIM service against floors that make a comparable trip with less on the
 * way, over several rounds, and prints their ratios beside the targets. startPingPongPeers() forks
 * the floors' processes and has to come first, while the process has one thread. runRounds() then
 * builds a list of Pair objects whose closures measure both sides once, runs them in a new order
 * per round and collects a figure, a floor and a ratio from each. The printing functions take
 * medians over those rounds. Some closures hold plain pointers into sPeers, so stopPingPongPeers()
 * has to wait until runRounds() has returned.
 */
#include "Rounds.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <binder/HostBinder.h>

#include "BenchService.h"
#include "CrossProcess.h"
#include "DriverPingPong.h"
#include "InProcess.h"
#include "PingPong.h"
#include "support/Clock.h"
#include "support/ScriptedBinder.h"

namespace android {
namespace bench {

namespace {

// One call of either side; false means that it failed, which ends the measurement it is part of.
typedef std::function<bool()> Call;

// AUTH's block sizes for the latency against payload, and the request sizes of their floors. The
// largest is the largest round size that fits, with the request's strings, into a receive buffer
// of 1 MiB - 8 KiB: 1 MiB itself no longer does, as on a device.
const size_t kSweep[] = {64, 256, 1 << 10, 4 << 10, 16 << 10, 64 << 10, 256 << 10, 1008 << 10};
const size_t kSweepSizes = sizeof(kSweep) / sizeof(kSweep[0]);
const size_t kSmall = 64;
// The sweep point that has a target and a row in the table of ratios; it has to be one of kSweep,
// or no AUTH row appears there.
const size_t kLarge = 64 << 10;

const int kClients = 8;
const int kSamplesPerTurn = 16;
// One pass of alternate() gives a side 16 samples, so 32 of them take at least two passes: one
// with the figure first and one with the floor first.
const size_t kMinSamples = 2 * kSamplesPerTurn;
// Made on each side before the clock is first read, so that the cost of first calls stays out of
// the samples.
const int kWarmUpCalls = 4;
// An in-process call takes a few hundred nanoseconds: a sample is the mean of a batch of them,
// so that reading the clock does not weigh on it.
const int kInProcessCallsPerSample = 32;

// The floors' peers, forked while the process has one thread.
struct Peers {
    // Indexed like kSweep: makePairs() takes sweep[i] for kSweep[i], so a peer that did not start
    // keeps its place and answers false from ok().
    std::vector<std::unique_ptr<PingPongPeer>> sweep;    // one per kSweep size
    std::unique_ptr<PingPongPeer> credentials;           // 64 B, the receiver taking credentials
    std::vector<std::unique_ptr<PingPongPeer>> clients;  // kClients of 64 B
};

// Set by startPingPongPeers() and NULL again after stopPingPongPeers(). peerFor() and makePairs()
// use it unchecked; runRounds() makes the check for them.
Peers* sPeers = NULL;

// Returns the peer that the sweep uses for the same size, not a new one: 64 gives sweep[0]. Pairs
// are measured one after another, so several of them can share a peer. A size that is not in
// kSweep gives NULL.
PingPongPeer* peerFor(size_t request) {
    for (size_t i = 0; i < kSweepSizes; ++i) {
        if (kSweep[i] == request) return sPeers->sweep[i].get();
    }
    return NULL;
}

// Takes a copy because it sorts, which leaves the caller's samples in the order they were
// measured. With an even count it is the mean of the middle two: 10, 40, 20, 30 gives 25. No
// values give 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs |figure| and |floor| in turns of kSamplesPerTurn samples each, the first turn going to
// |figureFirst|'s side and the order flipping every turn, until each side has run |seconds| and
// has kMinSamples samples. A sample is the mean time of |callsPerSample| calls.
bool alternate(const Call& figure, const Call& floor, int callsPerSample, double seconds,
               bool figureFirst, std::vector<double>* figureNs, std::vector<double>* floorNs) {
    const Call* const calls[2] = {&figure, &floor};
    std::vector<double>* const samples[2] = {figureNs, floorNs};
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < kWarmUpCalls; ++i) {
            if (!(*calls[side])()) return false;
        }
    }
    // Seconds to nanoseconds, the unit of the clock: 0.5 s is a budget of 500000000.
    const int64_t budget = static_cast<int64_t>(seconds * 1e9);
    int64_t spent[2] = {0, 0};
    int first = figureFirst ? 0 : 1;
    // Both sides gain 16 samples a pass, so it is the faster side that decides when to stop. With
    // a floor of 10 us, a figure of 20 us and 0.1 s, the floor needs 10000 samples, which is 625
    // passes, and the figure has run 0.2 s by then. For slow calls the sample count holds the loop
    // open after the time is used up.
    while (spent[0] < budget || spent[1] < budget || figureNs->size() < kMinSamples ||
           floorNs->size() < kMinSamples) {
        for (int turn = 0; turn < 2; ++turn) {
            // Side 0 is the figure and side 1 the floor. With first at 1, turn 0 gives 1 and turn
            // 1 gives 0, so both sides get their turn whichever starts.
            const int side = first ^ turn;
            const Call& call = *calls[side];
            for (int s = 0; s < kSamplesPerTurn; ++s) {
                const int64_t start = test::monotonicNs();
                for (int i = 0; i < callsPerSample; ++i) {
                    // Samples taken so far stay in the caller's vectors; latencyPair() drops them
                    // with the round.
                    if (!call()) return false;
                }
                // The clock is read once around the whole batch: 32 calls that took 9600 ns
                // together make one sample of 300 ns.
                const int64_t took = test::monotonicNs() - start;
                spent[side] += took;
                samples[side]->push_back(static_cast<double>(took) / callsPerSample);
            }
        }
        first ^= 1;
    }
    return true;
}

// Calls per second of |threads| threads that each repeat |call|(its index) for |seconds|; -1
// when a call failed.
double rateOf(int threads, double seconds, const std::function<bool(int)>& call) {
    // The threads are created first and held at a condition variable, so that the cost of creating
    // them is not measured and they set off together.
    std::mutex lock;
    std::condition_variable started;
    bool go = false;
    std::atomic<bool> stop(false);
    std::atomic<bool> failed(false);
    // One slot a thread, written once at its end. The running count stays in a local variable, so
    // the threads do not contend for this memory while they are measured.
    std::vector<uint64_t> counts(threads, 0);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> guard(lock);
                started.wait(guard, [&] { return go; });
            }
            uint64_t n = 0;
            // Relaxed order is enough: the flag only ends the loop, and the counts reach the
            // parent through join().
            while (!stop.load(std::memory_order_relaxed)) {
                if (!call(i)) {
                    // The failing thread leaves on its own and the others run on until the time is
                    // up; the whole rate is then given up as -1.
                    failed = true;
                    break;
                }
                ++n;
            }
            counts[i] = n;
        });
    }
    int64_t start;
    {
        // The flag changes under the lock because the threads test it under the lock; otherwise a
        // thread could test it, miss the notification and sleep on. Reading the clock here as well
        // puts the start before the first call, since no thread can pass its wait until the lock
        // is released.
        std::lock_guard<std::mutex> guard(lock);
        go = true;
        start = test::monotonicNs();
    }
    started.notify_all();
    std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9)));
    stop = true;
    // Read before the joins, so that the time the threads take to wind down does not lower the
    // rate.
    const int64_t end = test::monotonicNs();
    // The joins have to come before the failure flag and the counts are read: a thread stores its
    // count as its last step.
    for (std::thread& t : pool) t.join();
    if (failed) return -1;
    uint64_t total = 0;
    for (uint64_t n : counts) total += n;
    // Total calls over the measured time, not over the time asked for, as the sleep may last
    // longer. 8 threads of 1000 calls each in 0.5 s make 16000 calls per second.
    return static_cast<double>(total) / (static_cast<double>(end - start) / 1e9);
}

// One ratio: a call against its floor, measured once per round.
struct Pair {
    enum Unit { kLatency, kThroughput };

    std::string label;
    // Decides how figures are printed and which way the target points: a latency ratio has to stay
    // at or below the limit, a throughput ratio at or above it.
    Unit unit = kLatency;
    double limit = 0;       // the target; 0: none
    bool inTable = true;    // a row of the table of ratios
    size_t sweepBytes = 0;  // a point of the latency against payload; 0: none
    // Once this is set, runRounds() passes the pair over in the remaining rounds. Ratios from
    // earlier rounds are kept, so a pair can show both a ratio and a reason.
    std::string failure;    // why it stopped; empty while it runs
    // One round: the figure's and the floor's p50 (ns) or rate (calls/s).
    std::function<bool(bool figureFirst, double seconds, double* figure, double* floor)> measure;

    // These three grow together, one entry for each round that succeeded, so the same index is the
    // same round in all of them.
    std::vector<double> figures;
    std::vector<double> floors;
    std::vector<double> ratios;
};

// The closure copies both calls and whatever they hold, so the pair keeps proxies and buffers
// alive and can itself be copied between vectors. Nothing is measured until the closure runs.
Pair latencyPair(const std::string& label, double limit, int callsPerSample, Call figure,
                 Call floor) {
    Pair pair;
    pair.label = label;
    pair.limit = limit;
    pair.measure = [=](bool figureFirst, double seconds, double* f, double* d) {
        std::vector<double> figureNs, floorNs;
        if (!alternate(figure, floor, callsPerSample, seconds, figureFirst, &figureNs, &floorNs)) {
            return false;
        }
        *f = median(figureNs);
        *d = median(floorNs);
        return true;
    };
    return pair;
}

// A pair that cannot run: shown with its reason.
Pair missingPair(const std::string& label, double limit, const std::string& why) {
    // The closure that measures stays empty, and calling an empty std::function throws; the reason
    // set here is what makes runRounds() skip the pair.
    Pair pair;
    pair.label = label;
    pair.limit = limit;
    pair.failure = why;
    return pair;
}

// The result is a buffer that the caller has to free, on each call, or a long run would pile them
// up. NULL counts as a failed call, and free() accepts it.
bool callAuth(IVSIMService& service, std::vector<unsigned char>& block) {
    char* const result =
            service.auth(kImsi, kApdu, static_cast<unsigned int>(block.size()), block.data());
    const bool ok = result != NULL;
    free(result);
    return ok;
}

// Moves to a larger unit only when the size divides evenly, so a label is never rounded: 2097152
// is "2 MiB", 1008 << 10 is "1008 KiB" and 1536 stays "1536 B".
std::string sizeName(size_t bytes) {
    char name[32];
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) {
        snprintf(name, sizeof(name), "%zu MiB", bytes >> 20);
    } else if (bytes >= 1024 && bytes % 1024 == 0) {
        snprintf(name, sizeof(name), "%zu KiB", bytes >> 10);
    } else {
        snprintf(name, sizeof(name), "%zu B", bytes);
    }
    return name;
}

// A throughput: |figure| from kClients threads at once against |floors|, one a thread.
Pair throughputPair(const std::string& label, double limit, const std::function<bool(int)>& figure,
                    const std::vector<std::shared_ptr<Call>>& floors) {
    // Thread i calls floors[i], so a shorter list would be read past its end; such a pair is shown
    // as missing instead.
    if (floors.size() != static_cast<size_t>(kClients)) {
        return missingPair(label, limit, "no floor for every client");
    }
    Pair pair;
    pair.label = label;
    pair.unit = Pair::kThroughput;
    pair.limit = limit;
    pair.measure = [figure, floors](bool figureFirst, double seconds, double* f, double* d) {
        // Unlike alternate(), each side gets a single turn of the full time per round. The order
        // is evened out between rounds, by the flag that runRounds() flips.
        for (int turn = 0; turn < 2; ++turn) {
            const bool ofFigure = (turn == 0) == figureFirst;
            const double rate = ofFigure ? rateOf(kClients, seconds, figure)
                                         : rateOf(kClients, seconds,
                                                  [&floors](int i) { return (*floors[i])(); });
            // rateOf() reports a failed call as -1. A rate of 0 passes here; as a floor it is
            // turned down in runRounds() before the division.
            if (rate < 0) return false;
            *(ofFigure ? f : d) = rate;
        }
        return true;
    };
    return pair;
}

// The request and reply sizes of a call, as the proxy and the bench service make them: what a
// floor on the driver carries beside it.
struct CallSizes {
    size_t request;
    size_t reply;
};

// Makes the call once inside this process, against a BenchService behind a recorder, and reads the
// sizes of the last request and reply that went through. The result of the call is not looked at,
// so |call| should end with the transaction whose sizes are wanted.
CallSizes sizesOf(const std::function<void(IVSIMService&, IBinder&)>& call) {
    host::grantPermission(String16(VSIM_PERMISSION), getuid());
    sp<test::ScriptedBinder> recorder = new test::ScriptedBinder(new BenchService);
    sp<IBinder> remote = host::remoteBinderFor(recorder);
    call(*IVSIMService::asInterface(remote), *remote);
    return CallSizes{recorder->lastRequest().size(), recorder->lastReply().size()};
}

// On the kernel's driver every cross-process call stands beside the driver's own floor, with its
// sizes (DriverPingPong.h); on the sockets beside a socket pair's.
bool onDriver() {
    // Both have to hold. Without a device, or when the driver's floor is not running, the pairs
    // are built on the socket peers.
    return !host::binderDevice().empty() && driverFloorRuns();
}

// Request first, then reply: sizes of 100 and 8 bytes give "100 B/8 B driver ping-pong".
std::string floorName(const CallSizes& sizes) {
    return sizeName(sizes.request) + "/" + sizeName(sizes.reply) + " driver ping-pong";
}

// A floor for |sizes| on the driver, as a call: NULL when its caller cannot reach the floor.
std::shared_ptr<Call> driverFloor(const CallSizes& sizes) {
    // Each call of this function makes a caller of its own. The closure shares its ownership, so
    // the caller lives as long as the last copy of the floor.
    std::shared_ptr<DriverPingPong> peer(new DriverPingPong(sizes.request, sizes.reply));
    if (!peer->ok()) return NULL;
    return std::make_shared<Call>([peer] { return peer->roundTrip(); });
}

// The order of this list is the order of the table's rows and of the ratios on a round's line,
// whatever order the rounds measure in. A pair that lacks a side is mostly still listed, with its
// reason, so that the table does not lose the row unnoticed.
std::vector<Pair> makePairs() {
    std::vector<Pair> pairs;
    const char kNoService[] = "no service process";
    // Asked once, so that labels, limits and floors in the whole list agree on the transport.
    const bool driver = onDriver();

    // The targets first.
    sp<IVSIMService> getValue = connectToService();
    PingPongPeer* const small = peerFor(kSmall);
    const CallSizes getValueSizes = sizesOf([](IVSIMService& s, IBinder&) { s.get_value(); });
    std::shared_ptr<Call> getValueFloor;
    // Stays NULL when the chosen kind of floor is not available, and the pair is then listed as
    // missing.
    if (driver) {
        getValueFloor = driverFloor(getValueSizes);
    } else if (small != NULL && small->ok()) {
        getValueFloor = std::make_shared<Call>([small] { return small->roundTrip(); });
    }
    const std::string getValueLabel =
            "cross-process GET_VALUE / " +
            (driver ? floorName(getValueSizes) : std::string("64 B ping-pong"));
    // The limit goes with the floor it was chosen for: a ratio of 1.10 meets the target over
    // sockets and misses it on the driver.
    const double getValueLimit = driver ? 1.05 : 1.15;
    if (getValue == NULL || getValueFloor == NULL) {
        pairs.push_back(missingPair(getValueLabel, getValueLimit, kNoService));
    } else {
        // Comparing with 42 makes a wrong answer count as a failed call, so a fast but broken
        // reply cannot pass as a good figure.
        pairs.push_back(latencyPair(
                getValueLabel, getValueLimit, 1, [getValue] { return getValue->get_value() == 42; },
                *getValueFloor));
    }

    // AUTH against a ping-pong of a request of the block's size: the series of the picture, of
    // which the 64 KiB point has a target.
    std::vector<Pair> sweep;
    for (size_t i = 0; i < kSweepSizes; ++i) {
        const size_t bytes = kSweep[i];
        // Shared, because the closures are copied along with their pair: a copy then costs a
        // pointer, not up to 1008 KiB. It also lets a closure pass the block on as non-const,
        // which a vector captured by value would not allow.
        std::shared_ptr<std::vector<unsigned char>> block(
                new std::vector<unsigned char>(bytes, 0x3c));
        const CallSizes sizes =
                sizesOf([block](IVSIMService& s, IBinder&) { callAuth(s, *block); });
        const std::string label = "cross-process AUTH, " + sizeName(bytes) + " block / " +
                                  (driver ? floorName(sizes) : sizeName(bytes) + " ping-pong");
        // A limit of 0 leaves the other sizes without a target, so they do not enter the verdict.
        const double limit = bytes == kLarge ? (driver ? 1.15 : 1.2) : 0;
        sp<IVSIMService> proxy = connectToService();
        PingPongPeer* const peer = sPeers->sweep[i].get();
        std::shared_ptr<Call> floor;
        if (driver) {
            floor = driverFloor(sizes);
        } else if (peer->ok()) {
            floor = std::make_shared<Call>([peer] { return peer->roundTrip(); });
        }
        Pair pair;
        if (proxy == NULL || floor == NULL) {
            pair = missingPair(label, limit, kNoService);
        } else {
            pair = latencyPair(
                    label, limit, 1, [proxy, block] { return callAuth(*proxy, *block); }, *floor);
        }
        pair.inTable = bytes == kLarge;
        // Set for the 64 KiB point as well, which therefore shows up both in the table of ratios
        // and in the sweep.
        pair.sweepBytes = bytes;
        sweep.push_back(pair);
    }
    // Puts the 64 KiB pair among the targets; the loop at the end of the function appends the
    // rest. Each sweep pair is in the list once and so is measured once a round.
    for (Pair& p : sweep) {
        if (p.inTable) pairs.push_back(p);
    }

    // Held as a plain pointer by the closures below, so the proxy has to outlive the pairs.
    IVSIMService* const inProcess = &inProcessProxy();
    // Latencies here are the mean of 32 calls a sample. The floor's function reports no failure,
    // so its closure returns true.
    pairs.push_back(latencyPair(
            "in-process GET_VALUE / hand-written parcel floor", 1.5, kInProcessCallsPerSample,
            [inProcess] { return inProcess->get_value() == 42; },
            [] {
                floorGetValue();
                return true;
            }));

    // On the driver the floor's callers are processes of their own to the driver (a descriptor
    // each); the library's eight clients are threads of this process, as a client's are.
    const std::string throughputLabel =
            driver ? "throughput, 8 GET_VALUE clients / 8 " + floorName(getValueSizes) + " callers"
                   : std::string("throughput, 8 GET_VALUE clients / 8 ping-pong pairs");
    std::vector<sp<IVSIMService>> clients;
    for (int i = 0; i < kClients; ++i) {
        sp<IVSIMService> proxy = connectToService();
        // Stops at the first connection that fails; the count is compared with kClients below,
        // before a thread uses its index on the list.
        if (proxy == NULL) break;
        clients.push_back(proxy);
    }
    std::vector<std::shared_ptr<Call>> floors;
    for (int i = 0; i < kClients; ++i) {
        std::shared_ptr<Call> floor;
        if (driver) {
            floor = driverFloor(getValueSizes);
        } else if (i < static_cast<int>(sPeers->clients.size()) && sPeers->clients[i]->ok()) {
            PingPongPeer* const peer = sPeers->clients[i].get();
            floor = std::make_shared<Call>([peer] { return peer->roundTrip(); });
        }
        // A short list is caught in throughputPair(), which wants one floor for each client.
        if (floor == NULL) break;
        floors.push_back(floor);
    }
    pairs.push_back(clients.size() == static_cast<size_t>(kClients)
                            ? throughputPair(
                                      throughputLabel, driver ? 0.95 : 0.9,
                                      [clients](int i) { return clients[i]->get_value() == 42; },
                                      floors)
                            : missingPair(throughputLabel, driver ? 0.95 : 0.9, kNoService));

    // Shown without a target on the sockets: what the figures are made of. On the driver the
    // transport alone has one.
    sp<IVSIMService> ping = connectToService();
    const CallSizes pingSizes = sizesOf([](IVSIMService&, IBinder& b) { b.pingBinder(); });
    std::shared_ptr<Call> pingFloor;
    if (driver) {
        pingFloor = driverFloor(pingSizes);
    } else if (small != NULL && small->ok()) {
        pingFloor = std::make_shared<Call>([small] { return small->roundTrip(); });
    }
    const std::string pingLabel = "cross-process ping (the transport alone) / " +
                                  (driver ? floorName(pingSizes) : std::string("64 B ping-pong"));
    const double pingLimit = driver ? 1.02 : 0;
    if (ping == NULL || pingFloor == NULL) {
        pairs.push_back(missingPair(pingLabel, pingLimit, kNoService));
    } else {
        // Pings go to the binder under the proxy, past the interface's own calls; the closure's
        // reference keeps it alive.
        sp<IBinder> binder = IInterface::asBinder(ping);
        pairs.push_back(latencyPair(
                pingLabel, pingLimit, 1, [binder] { return binder->pingBinder() == NO_ERROR; },
                *pingFloor));
    }
    // On the driver, where eight clients' throughput goes: to the transport of one process's
    // threads (pings, which the service answers without the library's stub and its lock), and
    // to the driver itself when the callers are threads of one process (one descriptor).
    if (driver) {
        std::vector<sp<IBinder>> pingers;
        std::vector<std::shared_ptr<Call>> pingFloors;
        for (int i = 0; i < kClients; ++i) {
            sp<IVSIMService> proxy = connectToService();
            if (proxy != NULL) pingers.push_back(IInterface::asBinder(proxy));
            std::shared_ptr<Call> floor = driverFloor(pingSizes);
            if (floor != NULL) pingFloors.push_back(floor);
        }
        pairs.push_back(throughputPair(
                "throughput, 8 ping clients / 8 " + floorName(pingSizes) + " callers", 0,
                [pingers](int i) { return pingers[i]->pingBinder() == NO_ERROR; }, pingFloors));
        std::shared_ptr<test::RawBinder> shared(new test::RawBinder(getenv("VSIM_BINDER_DEVICE")));
        std::vector<std::shared_ptr<Call>> sharing;
        // When the shared descriptor did not open, the loop does not run, the list stays empty and
        // the comparison below is left out altogether.
        for (int i = 0; i < kClients && shared->ok(); ++i) {
            std::shared_ptr<DriverPingPong> peer(
                    new DriverPingPong(shared, getValueSizes.request, getValueSizes.reply));
            if (peer->ok())
                sharing.push_back(std::make_shared<Call>([peer] { return peer->roundTrip(); }));
        }
        std::vector<std::shared_ptr<Call>> own;
        for (int i = 0; i < kClients; ++i) {
            std::shared_ptr<Call> floor = driverFloor(getValueSizes);
            if (floor != NULL) own.push_back(floor);
        }
        // Here the sharing callers stand on the figure's side and those with a descriptor each on
        // the floor's. A ratio of 0.80 would mean that sharing leaves four fifths of the
        // throughput.
        if (sharing.size() == static_cast<size_t>(kClients)) {
            pairs.push_back(throughputPair(
                    "throughput, 8 floor callers sharing a descriptor / 8 with one each", 0,
                    [sharing](int i) { return (*sharing[i])(); }, own));
        }
    }
    // And what AUTH's 64 KiB block costs any parcel: the copy of what is written into it.
    if (driver) {
        std::shared_ptr<std::vector<unsigned char>> block(
                new std::vector<unsigned char>(kLarge, 0x3c));
        const CallSizes sizes =
                sizesOf([block](IVSIMService& s, IBinder&) { callAuth(s, *block); });
        // Built directly and not through driverFloor(), because copying has to be switched on
        // before the object is hidden in a closure. Both sides have the same sizes, so the ratio
        // shows the copy: 1.10 would be a tenth more time.
        std::shared_ptr<DriverPingPong> copying(new DriverPingPong(sizes.request, sizes.reply));
        copying->copyEachRequest();
        std::shared_ptr<Call> plain = driverFloor(sizes);
        if (copying->ok() && plain != NULL) {
            pairs.push_back(latencyPair(
                    floorName(sizes) + ", its request copied first / not", 0, 1,
                    [copying] { return copying->roundTrip(); }, *plain));
        }
    }
    PingPongPeer* const credentials = sPeers->credentials.get();
    const std::string credentialsLabel =
            "64 B ping-pong, receiver taking credentials / plain 64 B ping-pong";
    // These peers are sockets on either transport, so this pair is measured on the driver too.
    if (small == NULL || !small->ok() || !credentials->ok()) {
        pairs.push_back(missingPair(credentialsLabel, 0, "no ping-pong peer"));
    } else {
        pairs.push_back(latencyPair(
                credentialsLabel, 0, 1, [credentials] { return credentials->roundTrip(); },
                [small] { return small->roundTrip(); }));
    }
    std::shared_ptr<std::vector<unsigned char>> block(new std::vector<unsigned char>(4096, 0x3c));
    pairs.push_back(latencyPair(
            "in-process AUTH, 4 KiB block / hand-written parcel floor", 0, kInProcessCallsPerSample,
            [inProcess, block] { return callAuth(*inProcess, *block); },
            [block] {
                floorAuth(*block);
                return true;
            }));

    // The rest of the sweep comes last, smallest block first, and stays out of the table of
    // ratios.
    for (Pair& p : sweep) {
        if (!p.inTable) pairs.push_back(p);
    }
    return pairs;
}

// Throughput is given in calls per second and latency in nanoseconds, with the unit picked by
// size: 1500 ns is "1.5 us", 2500000 ns is "2.50 ms", and 12345 calls per second is "12.3 k/s".
std::string figureText(const Pair& pair, double value) {
    char text[32];
    if (pair.unit == Pair::kThroughput) {
        snprintf(text, sizeof(text), "%.1f k/s", value / 1e3);
    } else if (value >= 1e6) {
        snprintf(text, sizeof(text), "%.2f ms", value / 1e6);
    } else if (value >= 1e3) {
        snprintf(text, sizeof(text), "%.1f us", value / 1e3);
    } else {
        snprintf(text, sizeof(text), "%.0f ns", value);
    }
    return text;
}

bool met(const Pair& pair, double ratio) {
    return pair.unit == Pair::kThroughput ? ratio >= pair.limit : ratio <= pair.limit;
}

void printTable(const std::vector<Pair>& pairs, int rounds, std::ostream& out, Verdict* verdict) {
    char line[512];
    out << "\nRatios: median of " << rounds
        << " per-round ratios; in each round the library and its floor run in alternation, and "
           "the ratio is that of their p50 latencies (of their throughputs for the clients)\n\n";
    snprintf(line, sizeof(line), "| %-66s | %9s | %9s | %6s | %-11s | %-8s | %-7s |\n", "what",
             "library", "floor", "ratio", "range", "target", "met");
    out << line;
    // A rule is two characters wider than its column, for the space on either side: 68 for 66, 11
    // for 9. Header, rule and rows have to be changed together.
    out << "|" << std::string(68, '-') << "|" << std::string(11, '-') << "|" << std::string(11, '-')
        << "|" << std::string(8, '-') << "|" << std::string(13, '-') << "|" << std::string(10, '-')
        << "|" << std::string(9, '-') << "|\n";
    for (const Pair& p : pairs) {
        if (!p.inTable) continue;
        std::string figure = "n/a", floor = "", ratio = "n/a", range = "", target = "", ok = "";
        if (p.limit > 0) {
            snprintf(line, sizeof(line), "%s %.2fx",
                     p.unit == Pair::kThroughput ? ">=" : "<=", p.limit);
            target = line;
        }
        if (!p.ratios.empty()) {
            // The median of the rounds' ratios, not the quotient of the two medians printed beside
            // it. Figures of 10, 20, 30 over floors of 10, 10, 30 give ratios of 1, 2, 1 and so
            // 1.00x, although the medians shown are 20 and 10.
            const double r = median(p.ratios);
            figure = figureText(p, median(p.figures));
            floor = figureText(p, median(p.floors));
            snprintf(line, sizeof(line), "%.2fx", r);
            ratio = line;
            snprintf(line, sizeof(line), "%.2f-%.2f",
                     *std::min_element(p.ratios.begin(), p.ratios.end()),
                     *std::max_element(p.ratios.begin(), p.ratios.end()));
            range = line;
            if (p.limit > 0) {
                ok = met(p, r) ? "met" : "not met";
                // Reached by pairs that have both a target and at least one measured ratio, also
                // when the pair failed in a later round.
                verdict->count(p.label, met(p, r));
            }
        } else if (p.limit > 0) {
            ok = "n/a";
        }
        snprintf(line, sizeof(line), "| %-66s | %9s | %9s | %6s | %-11s | %-8s | %-7s |\n",
                 p.label.c_str(), figure.c_str(), floor.c_str(), ratio.c_str(), range.c_str(),
                 target.c_str(), ok.c_str());
        out << line;
    }
    for (const Pair& p : pairs) {
        // Reasons follow below the table, where their length cannot disturb the columns.
        if (!p.failure.empty() && p.inTable) {
            out << "  " << p.label << ": " << p.failure << "\n";
        }
    }
}

// The points of the latency against payload, smallest block first.
std::vector<const Pair*> sweepOf(const std::vector<Pair>& pairs) {
    // The pointers lead into the caller's vector and hold only while it is neither changed nor
    // moved. Sorting is needed because the 64 KiB pair sits ahead of the other sizes in that list.
    std::vector<const Pair*> points;
    for (const Pair& p : pairs) {
        if (p.sweepBytes != 0) points.push_back(&p);
    }
    std::sort(points.begin(), points.end(),
              [](const Pair* a, const Pair* b) { return a->sweepBytes < b->sweepBytes; });
    return points;
}

void printSweep(const std::vector<Pair>& pairs, std::ostream& out) {
    char line[256];
    out << "\nLatency against AUTH's block (p50, median of the rounds; the floor's request has "
           "the block's size)\n\n";
    snprintf(line, sizeof(line), "| %-8s | %9s | %9s | %6s |\n", "block", "library", "ping-pong",
             "ratio");
    out << line << "|" << std::string(10, '-') << "|" << std::string(11, '-') << "|"
        << std::string(11, '-') << "|" << std::string(8, '-') << "|\n";
    for (const Pair* point : sweepOf(pairs)) {
        const Pair& p = *point;
        // A size without a single good round keeps its row, with the reason in place of the
        // numbers.
        if (p.ratios.empty()) {
            snprintf(line, sizeof(line), "| %-8s | %s |\n", sizeName(p.sweepBytes).c_str(),
                     p.failure.c_str());
        } else {
            snprintf(line, sizeof(line), "| %-8s | %9s | %9s | %5.2fx |\n",
                     sizeName(p.sweepBytes).c_str(), figureText(p, median(p.figures)).c_str(),
                     figureText(p, median(p.floors)).c_str(), median(p.ratios));
        }
        out << line;
    }
}

void writeSweep(const std::vector<Pair>& pairs, const RoundOptions& options, int rounds,
                std::ostream& out) {
    // An empty path means that no data file is wanted.
    if (options.latencyData.empty()) return;
    std::ofstream data(options.latencyData.c_str());
    data << "# p50 latency against payload: AUTH's block through libvsim across processes, and a\n"
            "# plain socketpair ping-pong with a request of that size and a 64-byte reply.\n"
            "# Medians of "
         << rounds << " rounds of " << options.sideSeconds
         << " s per side.\n# bytes library_us floor_us\n";
    for (const Pair* point : sweepOf(pairs)) {
        const Pair& p = *point;
        // Left out here, unlike in the printed sweep, so that below the header the file holds
        // nothing but numbers.
        if (p.ratios.empty()) continue;
        // Nanoseconds to microseconds: 12500 is written as 12.5.
        data << p.sweepBytes << " " << median(p.figures) / 1e3 << " " << median(p.floors) / 1e3
             << "\n";
    }
    // A stream that failed to open stays in its failed state, so this reports that case as well as
    // a failed write.
    if (!data) out << "cannot write " << options.latencyData << "\n";
}

}  // namespace

// Has to run while the process has one thread, as the peers are forked here. False means that
// something did not start, but the peers that did are kept and usable, since makePairs() asks each
// one it needs.
bool startPingPongPeers() {
    sPeers = new Peers;
    bool ok = true;
    if (!host::binderDevice().empty()) ok = startDriverFloor();
    for (size_t i = 0; i < kSweepSizes; ++i) {
        sPeers->sweep.emplace_back(new PingPongPeer(kSweep[i], false));
        // start() stands before ok, so that it still runs after an earlier failure; the other way
        // round, one failed peer would keep the later ones from starting.
        ok = sPeers->sweep.back()->start() && ok;
    }
    sPeers->credentials.reset(new PingPongPeer(kSmall, true));
    ok = sPeers->credentials->start() && ok;
    for (int i = 0; i < kClients; ++i) {
        sPeers->clients.emplace_back(new PingPongPeer(kSmall, false));
        ok = sPeers->clients.back()->start() && ok;
    }
    if (!ok) fprintf(stderr, "bench: cannot start every ping-pong peer\n");
    return ok;
}

void stopPingPongPeers() {
    stopDriverFloor();
    // Deleting a peer closes its socket, which ends the child's read, and then waits for the
    // child. Pairs that still point to these peers must be gone by now.
    delete sPeers;
    sPeers = NULL;
}

void runRounds(const RoundOptions& options, std::ostream& out, Verdict* verdict) {
    if (sPeers == NULL) return;
    // Fewer rounds than kMinRounds are raised to it, and the figure printed is the number really
    // run.
    const int rounds = std::max(options.rounds, kMinRounds);
    std::vector<Pair> pairs = makePairs();
    out << "\nRounds: " << rounds << ", " << options.sideSeconds << " s per side of each pair\n";
    // A constant seed, so that repeated runs of the same program go through the same orders.
    std::mt19937 shuffle(14);
    for (int round = 0; round < rounds; ++round) {
        const int64_t start = test::monotonicNs();
        // A new order every round, so that no pair always follows the same one.
        std::vector<size_t> order(pairs.size());
        // Positions are shuffled and not the pairs, which leaves the list in its order for the
        // output.
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), shuffle);
        for (size_t i : order) {
            Pair& p = pairs[i];
            if (!p.failure.empty()) continue;
            double figure = 0, floor = 0;
            // Even rounds start with the figure and odd ones with the floor, so that neither side
            // gains from its place. A floor of 0 is treated as a failure, as it cannot be divided
            // by.
            if (!p.measure(round % 2 == 0, options.sideSeconds, &figure, &floor) || floor <= 0) {
                p.failure = p.sweepBytes > 0 ? "the call failed (beyond the transport's limit?)"
                                             : "the call failed";
                continue;
            }
            p.figures.push_back(figure);
            p.floors.push_back(floor);
            p.ratios.push_back(figure / floor);
        }
        char line[256];
        snprintf(line, sizeof(line), "round %d of %d: %.1f s", round + 1, rounds,
                 static_cast<double>(test::monotonicNs() - start) / 1e9);
        out << line;
        // Ratios appear in the order of the list, not in the order measured, so a column means the
        // same pair from round to round as long as the pairs keep running.
        for (const Pair& p : pairs) {
            if (p.limit > 0 && !p.ratios.empty()) {
                snprintf(line, sizeof(line), ", %.2fx", p.ratios.back());
                out << line;
            }
        }
        // Flushed so that the progress of a long run can be seen as it goes.
        out << "\n" << std::flush;
    }
    printTable(pairs, rounds, out, verdict);
    printSweep(pairs, out);
    writeSweep(pairs, options, rounds, out);
}

}  // namespace bench
}  // namespace android
