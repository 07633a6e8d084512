#!/usr/bin/env bash
# The bench command: installs what is missing, builds in release mode into build-bench/ (or
# $VSIM_BENCH_BUILD_DIR), runs the in-process benchmarks, then the rounds that set each call
# against its floor (a plain socketpair ping-pong across processes, the parcel work alone in one),
# prints the tables and draws the p50 latency against payload size into
# <build dir>/performance-latency.svg.
#
#   --record   also write the picture to docs/performance-latency.svg
#   --quick    a few seconds: one repetition and 10 ms per side (what CI runs, in effect)
#
# Other arguments go to the benchmark binary (e.g. --benchmark_filter=GetValue: the filter
# chooses among the in-process benchmarks; the rounds always run). VSIM_BENCH_REPETITIONS
# (default 10) sets the runs behind each in-process median and the rounds (at least 5);
# --benchmark_min_time (default 0.1 s) also sets how long each side of a pair runs in a round.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh

record=0
quick=0
args=()
for arg in "$@"; do
    case "$arg" in
        --record) record=1 ;;
        --quick) quick=1 ;;
        *) args+=("$arg") ;;
    esac
done

scripts/setup.sh libbenchmark-dev
# Only the picture needs gnuplot: without it the figures are still measured and printed.
scripts/setup.sh gnuplot-nox || echo "bench: gnuplot could not be installed: no picture" >&2

build_dir=${VSIM_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVSIM_BUILD_BENCHMARKS=ON \
      -DVSIM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --parallel "$build_jobs" >/dev/null

repetitions=${VSIM_BENCH_REPETITIONS:-10}
min_time=0.1
if [ "$quick" = 1 ]; then
    repetitions=1
    min_time=0.01
fi
data="$build_dir/performance-latency.dat"
svg="$build_dir/performance-latency.svg"
rm -f "$data" "$svg"

load=$(cut -d' ' -f1-3 /proc/loadavg)
machine="$(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "machine: $machine; load average $load"
# The benchmark's verdict on its targets comes again last, after the picture's lines.
verdict_file="$build_dir/bench-verdict.txt"
rm -f "$verdict_file"
say_verdict() {
    local verdict
    verdict=$(cat "$verdict_file" 2>/dev/null)
    if [ -n "$verdict" ]; then
        if [ "$quick" = 1 ]; then verdict="$verdict (a quick run: rough figures)"; fi
        echo "$verdict"
    fi
}
trap say_verdict EXIT
"$build_dir/bench/vsim_bench" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_min_time="$min_time" \
    --vsim_latency_data="$data" \
    --vsim_verdict="$verdict_file" \
    ${args[@]+"${args[@]}"}

if [ ! -s "$data" ]; then
    echo "bench: no latency series: no picture" >&2
    exit 0
fi
if ! command -v gnuplot >/dev/null; then
    echo "bench: no gnuplot: the series is in $data" >&2
    exit 0
fi
rounds=$(sed -n 's/^# Medians of \([0-9]*\) rounds.*/\1/p' "$data")
if ! gnuplot <<EOF; then
set terminal svg size 820,500 font 'sans,13' background rgb 'white'
set output '$svg'
set termoption noenhanced
set title "p50 latency of one call across processes, against the payload's size\n$machine; medians of $rounds rounds; load average $load at the start" font 'sans,12'
set logscale xy
set xrange [48:1400000]
set xtics ("64 B" 64, "256 B" 256, "1 KiB" 1024, "4 KiB" 4096, "16 KiB" 16384, "64 KiB" 65536, "256 KiB" 262144, "1008 KiB" 1032192)
set format y '%g'
set ytics add (20, 50, 200, 500, 2000, 5000)
set xlabel "payload: AUTH's block, or the ping-pong's request (reply: 64 bytes)"
set ylabel 'p50 latency (microseconds)'
set grid xtics ytics mytics lc rgb '#dddddd'
set key top left box opaque
plot '$data' using 1:2 with linespoints lw 2 pt 7 ps 0.8 lc rgb '#c0392b' title 'libvsim: AUTH through the proxy to a service process', \
     '' using 1:3 with linespoints lw 2 pt 5 ps 0.8 lc rgb '#2471a3' title 'floor: plain blocking socketpair ping-pong'
EOF
    echo "bench: gnuplot failed: no picture" >&2
    exit 0
fi
echo "picture: $svg"
if [ "$record" = 1 ]; then
    cp "$svg" docs/performance-latency.svg
    echo "picture: docs/performance-latency.svg"
fi
