#!/usr/bin/env bash
# Builds the fuzzers (clang, with AddressSanitizer and UndefinedBehaviorSanitizer) into
# build-fuzz/ (or $VSIM_FUZZ_BUILD_DIR), writes their seed corpora, runs each target for SECONDS
# (default 60), and prints per target the executions and the coverage reached. Leaks, crashes and
# sanitizer reports fail the run; the input that caused one is kept under <build>/artifacts/.
# The corpus each target grows stays in <build>/corpus/ for the next run.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac

scripts/setup.sh clang libclang-rt-14-dev llvm  # llvm: the symbolizer behind readable reports
build_dir=${VSIM_FUZZ_BUILD_DIR:-build-fuzz}
CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVSIM_BUILD_FUZZERS=ON \
    -DVSIM_BUILD_TESTS=OFF -DVSIM_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build_dir" --parallel "$build_jobs"

out=$(cd "$build_dir" && pwd)
rm -rf "$out/seeds" "$out/logs"
mkdir -p "$out/corpus" "$out/artifacts" "$out/logs"
"$out/fuzz/make_seeds" "$out/seeds"

targets=()
for bin in "$out"/fuzz/*_fuzzer; do targets+=("$(basename "$bin" _fuzzer)"); done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
    local t=$1
    mkdir -p "$out/corpus/$t"
    "$out/fuzz/${t}_fuzzer" -max_total_time="$seconds" -detect_leaks=1 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" \
        "$out/corpus/$t" "$out/seeds/$t" >"$out/logs/$t.log" 2>&1
}

# As many targets at a time as tests may run (CTEST_PARALLEL_LEVEL, see scripts/jobs.sh).
jobs=$test_jobs
pids=()
names=()
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    run_target "$t" &
    pids+=($!)
    names+=("$t")
done

failed=0
for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
        echo "fuzz: ${names[$i]} FAILED; its log:" >&2
        grep -v '^#[0-9]' "$out/logs/${names[$i]}.log" | tail -40 >&2
        failed=1
    fi
done

printf '%-8s %12s %8s %9s %8s\n' target executions edges features corpus | tee "$out/summary.txt"
for t in "${targets[@]}"; do
    log=$out/logs/$t.log
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    line=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
    corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$line")
    printf '%-8s %12s %8s %9s %8s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" |
        tee -a "$out/summary.txt"
done
exit $failed
