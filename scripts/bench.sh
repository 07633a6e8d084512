#!/usr/bin/env bash
# The bench command: installs what is missing, builds in release mode into build-bench/ (or
# $VSIM_BENCH_BUILD_DIR), runs every benchmark and prints each figure and each ratio to its floor.
# Extra arguments go to the benchmark binary (e.g. --benchmark_filter=Cross).
# VSIM_BENCH_REPETITIONS (default 10) sets how many runs each median is taken from; the runs of
# all benchmarks are interleaved at random, so that a figure and its floor see the same machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh libbenchmark-dev
build_dir=${VSIM_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVSIM_BUILD_BENCHMARKS=ON \
      -DVSIM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" >/dev/null
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
exec "$build_dir/bench/vsim_bench" \
    --benchmark_repetitions="${VSIM_BENCH_REPETITIONS:-10}" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.1 \
    "$@"
