// A figure and its floor measured in alternation inside one benchmark, so that both see the same
// moment of a busy machine: the ratio is taken from the same stretch of time, not from two runs
// that may have met different loads.
#ifndef VSIM_BENCH_PAIRED_H
#define VSIM_BENCH_PAIRED_H

#include <stdint.h>

#include <benchmark/benchmark.h>

#include "support/Clock.h"

namespace android {
namespace bench {

// Each iteration runs |batch| calls of |figure| and |batch| of |floor|, in alternating order.
// Reports "figure_ns" and "floor_ns" per call and their "ratio". |figure| and |floor| return
// false to stop with an error.
template <class Figure, class Floor>
void runPaired(benchmark::State& state, int batch, Figure figure, Floor floor) {
    double figureNs = 0, floorNs = 0;
    bool figureFirst = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool doFigure = (pass == 0) == figureFirst;
            const int64_t start = test::monotonicNs();
            bool ok = true;
            for (int i = 0; i < batch && ok; ++i) ok = doFigure ? figure() : floor();
            const double spent = static_cast<double>(test::monotonicNs() - start);
            if (!ok) {
                state.SkipWithError(doFigure ? "the call failed" : "the floor failed");
                return;
            }
            (doFigure ? figureNs : floorNs) += spent;
        }
        figureFirst = !figureFirst;
    }
    const double calls = static_cast<double>(state.iterations()) * batch;
    if (calls == 0 || floorNs == 0) return;
    state.counters["figure_ns"] = figureNs / calls;
    state.counters["floor_ns"] = floorNs / calls;
    state.counters["ratio"] = figureNs / floorNs;
}

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_PAIRED_H
