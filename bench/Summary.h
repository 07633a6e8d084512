// The summary of the Google Benchmark runs: the median of every benchmark, and the in-process
// details (against the local call, allocations, the refused call, concurrency) with their targets.
#ifndef VSIM_BENCH_SUMMARY_H
#define VSIM_BENCH_SUMMARY_H

#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace android {
namespace bench {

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

    // The table of ratios and targets; returns how many targets were missed.
    int printSummary(std::ostream& out) const;

private:
    const Figure* find(const std::string& name) const;

    std::map<std::string, Figure> mFigures;
};

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_SUMMARY_H
