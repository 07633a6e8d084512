#!/usr/bin/env bash
# Runs the unit tests (the library's, the transport's wire format and the test-support library's)
# under valgrind's memcheck, from an ordinary build in build-valgrind/: any memory error, and any
# definitely, indirectly or possibly lost block, fails the run. Extra arguments go to the test
# programs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
scripts/setup.sh valgrind
dir=${VSIM_VALGRIND_BUILD_DIR:-build-valgrind}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --parallel "$build_jobs"
for test in vsim_unit_tests vsim_transport_tests vsim_support_tests; do
    echo "valgrind: $test" >&2
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible \
        --track-origins=yes --num-callers=30 "$dir/tests/$test" "$@"
done
