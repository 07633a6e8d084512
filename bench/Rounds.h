// The ratios the library is judged by, each a call against its floor measured in alternation:
// per round, batches of the call and of its floor take turns until each has run its time, and the
// round's ratio is that of their p50 latencies (or of their throughputs). A ratio is the median of
// its rounds' ratios, so that one busy moment of the machine moves a round, not the figure.
#ifndef VSIM_BENCH_ROUNDS_H
#define VSIM_BENCH_ROUNDS_H

#include <ostream>
#include <string>

#include "Summary.h"

namespace android {
namespace bench {

struct RoundOptions {
    int rounds = 5;            // at least kMinRounds
    double sideSeconds = 0.1;  // how long each side of a pair runs in a round
    std::string latencyData;   // where the latency-against-size series goes; empty: nowhere
};

const int kMinRounds = 5;

// Forks the ping-pong peers of every floor. Call while this process has one thread, after the
// service process has started.
bool startPingPongPeers();
void stopPingPongPeers();

// Runs the rounds and prints the table of ratios and targets, and the latency against payload
// size; writes that series to |options.latencyData|. Missed targets are shown and counted in
// |verdict|, never fatal.
void runRounds(const RoundOptions& options, std::ostream& out, Verdict* verdict);

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_ROUNDS_H
