#include "Summary.h"

#include <stdio.h>

#include <ostream>

namespace android {
namespace bench {

namespace {

// Brings times reported in different units to one scale, so that they can be divided: 2.5 in
// microseconds becomes 2500. The last return serves a unit the switch does not list.
double toNs(double value, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return value;
        case benchmark::kMicrosecond:
            return value * 1e3;
        case benchmark::kMillisecond:
            return value * 1e6;
        case benchmark::kSecond:
            return value * 1e9;
    }
    return value;
}

// The kind also settles what Target::den means: a second benchmark for the first two, the name of
// a counter of |num| for the third.
enum Kind {
    kTimeAtMost,    // median time of |num| / that of |den| <= limit
    kRateAtLeast,   // items/s of |num| / that of |den| >= limit
    kCounterAtMost  // counter |den| of |num| <= limit
};

struct Target {
    const char* label;
    const char* num;
    const char* den;
    Kind kind;
    double limit;  // 0: shown, no target
};

// The benchmark names are keys into mFigures and have to match the reported names exactly,
// arguments and thread suffix included; otherwise the row shows n/a.
const Target kTargets[] = {
        {"in-process GET_VALUE / local call", "BM_GetValue/GET_VALUE_proxy",
         "BM_GetValue/GET_VALUE_local", kTimeAtMost, 0},
        {"in-process AUTH 4 KiB / local call", "BM_Auth/AUTH_proxy/4096", "BM_Auth/AUTH_local/4096",
         kTimeAtMost, 0},
        {"refused call, lock held / lock free", "BM_Refused_LockHeld", "BM_Refused_LockFree",
         kTimeAtMost, 2.0},
        {"in-process throughput, 8 clients / 1",
         "BM_Throughput_GetValue_inproc/real_time/threads:8",
         "BM_Throughput_GetValue_inproc/real_time/threads:1", kRateAtLeast, 1.0},
        {"in-process throughput, 16 clients / 1",
         "BM_Throughput_GetValue_inproc/real_time/threads:16",
         "BM_Throughput_GetValue_inproc/real_time/threads:1", kRateAtLeast, 0},
        {"extra allocations per parcel: GET_VALUE", "BM_GetValue/GET_VALUE_proxy", "extra/parcel",
         kCounterAtMost, 2.0},
        {"extra allocations per parcel: AUTH (no block)", "BM_Auth2/AUTH_noblock_proxy",
         "extra/parcel", kCounterAtMost, 2.0},
        {"extra allocations per parcel: AUTH 4 KiB", "BM_Auth/AUTH_proxy/4096", "extra/parcel",
         kCounterAtMost, 2.0},
        {"extra allocations per parcel: ENROLL", "BM_Enroll/ENROLL_proxy", "extra/parcel",
         kCounterAtMost, 2.0},
        {"extra allocations per parcel: SIM_ADD v1", "BM_SimAdd/SIM_ADD_proxy/1", "extra/parcel",
         kCounterAtMost, 2.0},
        {"extra allocations per parcel: SIM_ADD v2", "BM_SimAdd/SIM_ADD_proxy/2", "extra/parcel",
         kCounterAtMost, 2.0},
        {"extra allocations per parcel: SIM_OP", "BM_SimOp/SIM_OP_proxy", "extra/parcel",
         kCounterAtMost, 2.0},
        {"extra allocations per parcel: SIM_GET", "BM_SimGet/SIM_GET_proxy", "extra/parcel",
         kCounterAtMost, 2.0},
        {"extra allocations per parcel: GET_TEXT", "BM_GetText/GET_TEXT_proxy", "extra/parcel",
         kCounterAtMost, 2.0},
};

// The growth series: the cost per byte is the slope between its ends.
const char kGrowthSmall[] = "BM_Auth/AUTH_growth/16";
// printSummary() repeats both block sizes as numbers in its slope, so a change here has to be made
// there as well.
const char kGrowthLarge[] = "BM_Auth/AUTH_growth/524288";

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // A run that reported an error stores nothing, so its benchmark does not enter a ratio
        // with a meaningless time.
        if (run.error_occurred) continue;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // Of the aggregates only the median is kept; mean, deviation and others are dropped.
        if (run.run_type == Run::RT_Aggregate && !median) continue;
        // The run's name without the aggregate's suffix, so that single runs and their median
        // share one key.
        const std::string name = run.run_name.str();
        auto it = mFigures.find(name);
        // A median replaces the single runs it was made from.
        if (it != mFigures.end() && it->second.median && !median) continue;
        // Reached by a median, or by a single run while no median is stored; in both cases it
        // overwrites the earlier entry.
        Figure figure;
        figure.realNs = toNs(run.GetAdjustedRealTime(), run.time_unit);
        figure.median = median;
        for (const auto& c : run.counters) figure.counters[c.first] = c.second.value;
        mFigures[name] = figure;
    }
}

// The pointer leads into mFigures and is null when nothing is stored under the name.
const SummaryReporter::Figure* SummaryReporter::find(const std::string& name) const {
    auto it = mFigures.find(name);
    return it == mFigures.end() ? nullptr : &it->second;
}

std::string Verdict::line() const {
    if (measured == 0) return "no target measured";
    if (missed.empty()) return "all " + std::to_string(measured) + " targets met";
    std::string line =
            std::to_string(missed.size()) + " of " + std::to_string(measured) + " targets not met:";
    for (size_t i = 0; i < missed.size(); ++i) line += (i == 0 ? " " : "; ") + missed[i];
    return line;
}

void SummaryReporter::printSummary(std::ostream& out, Verdict* verdict) const {
    if (mFigures.empty()) return;
    char line[512];
    out << "\nIn process, the details (medians of the runs above)\n\n";
    snprintf(line, sizeof(line), "| %-48s | %12s | %12s | %9s | %-8s | %-6s |\n", "what", "figure",
             "floor", "ratio", "target", "met");
    out << line;
    out << "|" << std::string(50, '-') << "|" << std::string(14, '-') << "|" << std::string(14, '-')
        << "|" << std::string(11, '-') << "|" << std::string(10, '-') << "|" << std::string(8, '-')
        << "|\n";
    for (const Target& t : kTargets) {
        const Figure* num = find(t.num);
        const Figure* den = t.kind == kCounterAtMost ? num : find(t.den);
        char figure[32] = "n/a", floor[32] = "", ratio[32] = "n/a", target[32] = "", met[16] = "";
        bool measured = num != nullptr && den != nullptr;
        double value = 0;
        if (measured) {
            switch (t.kind) {
                case kTimeAtMost:
                    snprintf(figure, sizeof(figure), "%.1f ns", num->realNs);
                    snprintf(floor, sizeof(floor), "%.1f ns", den->realNs);
                    value = num->realNs / den->realNs;
                    break;
                case kRateAtLeast: {
                    auto n = num->counters.find("items_per_second");
                    auto d = den->counters.find("items_per_second");
                    measured = n != num->counters.end() && d != den->counters.end();
                    if (!measured) break;
                    snprintf(figure, sizeof(figure), "%.0f/s", n->second);
                    snprintf(floor, sizeof(floor), "%.0f/s", d->second);
                    value = n->second / d->second;
                    break;
                }
                case kCounterAtMost: {
                    auto c = num->counters.find(t.den);
                    auto a = num->counters.find("allocs");
                    measured = c != num->counters.end() && a != num->counters.end();
                    if (!measured) break;
                    snprintf(figure, sizeof(figure), "%.2f allocs", a->second);
                    value = c->second;
                    break;
                }
            }
        }
        if (measured) {
            snprintf(ratio, sizeof(ratio), t.kind == kCounterAtMost ? "%.2f" : "%.2fx", value);
        }
        if (t.limit > 0) {
            const char* op = t.kind == kRateAtLeast ? ">=" : "<=";
            snprintf(target, sizeof(target), t.kind == kCounterAtMost ? "%s %.0f" : "%s %.1fx", op,
                     t.limit);
            if (!measured) {
                snprintf(met, sizeof(met), "n/a");
            } else {
                const bool ok = t.kind == kRateAtLeast ? value >= t.limit : value <= t.limit;
                snprintf(met, sizeof(met), "%s", ok ? "yes" : "NO");
                verdict->count(t.label, ok);
            }
        }
        snprintf(line, sizeof(line), "| %-48s | %12s | %12s | %9s | %-8s | %-6s |\n", t.label,
                 figure, floor, ratio, target, met);
        out << line;
    }

    const Figure* small = find(kGrowthSmall);
    const Figure* large = find(kGrowthLarge);
    if (small != nullptr && large != nullptr) {
        const double perByte = (large->realNs - small->realNs) / (524288.0 - 16.0);
        snprintf(line, sizeof(line),
                 "\nAUTH growth: %.1f ns at 16 B, %.1f ns at 512 KiB: %.3f ns per byte "
                 "(%.2f GB/s)\n",
                 small->realNs, large->realNs, perByte, 1.0 / perByte);
        out << line;
    }
}

}  // namespace bench
}  // namespace android
