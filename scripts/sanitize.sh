#!/usr/bin/env bash
# Runs the test suite under sanitizers, each in its own build directory:
#   asan  build-asan/: AddressSanitizer with LeakSanitizer and UndefinedBehaviorSanitizer
#   tsan  build-tsan/: ThreadSanitizer, over the same suite with its concurrent and
#         cross-process tests
# Each then runs the short load and fault tests (load/vsim-load) on its own build, all but the
# memory measurement, which instrumentation makes meaningless.
# Every report aborts the test that caused it and fails the run.
# Usage: scripts/sanitize.sh [asan|tsan]...   (both by default)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
scripts/setup.sh

kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(asan tsan)

run() {
    local kind=$1 sanitizers=$2
    shift 2
    local dir=${VSIM_SANITIZE_BUILD_PREFIX:-build}-$kind
    echo "sanitize: $kind ($sanitizers) in $dir" >&2
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVSIM_SANITIZE="$sanitizers" >/dev/null
    cmake --build "$dir" --parallel "$build_jobs"
    ctest --test-dir "$dir" --output-on-failure --parallel "$test_jobs" "$@"

    # The short load and fault tests, instrumented service and clients alike. A service or
    # client writes its stderr nowhere, so reports go to files, and any file fails the run.
    local reports=$dir/load-reports
    rm -rf "$reports"
    mkdir -p "$reports"
    ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$reports/asan" \
        UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$reports/ubsan" \
        TSAN_OPTIONS="$TSAN_OPTIONS:log_path=$reports/tsan" \
        timeout -k 10 600 "$dir/load/vsim-load" --service "$dir/examples/vsim-service" \
        --phase mixed --phase client-kill --phase service-kill
    if [ -n "$(ls -A "$reports")" ]; then
        cat "$reports"/* >&2
        echo "sanitize: $kind: reports from the load tests above" >&2
        exit 1
    fi
}

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"

for kind in "${kinds[@]}"; do
    case $kind in
        # Two checks of the build's products rather than of its code run in the ordinary build:
        # the export check reads the symbol table, to which ASan adds __odr_asan.* markers, and
        # the package check builds an uninstrumented program against the instrumented library.
        asan) run asan address,undefined -E '^(vsim_exports|vsim_package)$' ;;
        tsan) run tsan thread ;;
        *) echo "usage: $0 [asan|tsan]..." >&2; exit 2 ;;
    esac
done
echo "sanitize: ${kinds[*]}: no reports" >&2
