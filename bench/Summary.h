// The summary of the Google Benchmark runs: the median of every benchmark, and the in-process
// details (against the local call, allocations, the refused call, concurrency) with their targets.
#ifndef VSIM_BENCH_SUMMARY_H
#define VSIM_BENCH_SUMMARY_H

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace android {
namespace bench {

// The targets that a run measured, and the ones it missed, for the run's last line: a missed
// target fails nothing (timed figures are no test), but is said where it cannot be overlooked.
struct Verdict {
    int measured = 0;
    std::vector<std::string> missed;

    void count(const std::string& label, bool met) {
        ++measured;
        if (!met) missed.push_back(label);
    }
    // "all 14 targets met", or "2 of 14 targets not met: A; B".
    std::string line() const;
};

// Prints as the console reporter does and keeps the median of each benchmark (or its only run).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    struct Figure {
        double realNs;
        std::map<std::string, double> counters;
        bool median;
    };

    explicit SummaryReporter(OutputOptions options) : ConsoleReporter(options) {}

    virtual void ReportRuns(const std::vector<Run>& runs);

    // The table of ratios and targets; counts each target measured in |verdict|.
    void printSummary(std::ostream& out, Verdict* verdict) const;

private:
    const Figure* find(const std::string& name) const;

    std::map<std::string, Figure> mFigures;
};

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_SUMMARY_H
