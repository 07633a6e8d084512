#!/usr/bin/env bash
# The test suite: installs what is missing, builds, and runs every test with ctest.
#
#   scripts/test.sh                              every test, over the sockets
#   scripts/test.sh --binder-device /dev/binder  the cross-process tests over the kernel's binder
#                                                driver of this host (the module loaded), with a
#                                                vsim-servicemanager of the build
#
# Further arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
device=
if [[ ${1:-} == --binder-device ]]; then
    [[ $# -ge 2 ]] || { echo "test.sh: --binder-device needs a path" >&2; exit 2; }
    device=$2
    shift 2
fi
scripts/build.sh
build_dir=${VSIM_BUILD_DIR:-build}
# ctest, then the reasons of the tests it skipped, which its summary leaves out.
run_ctest() {
    local status=0
    ctest --test-dir "$build_dir" --output-on-failure "$@" || status=$?
    scripts/skipped.sh "$build_dir"
    return "$status"
}
if [[ -z $device ]]; then
    run_ctest --parallel "$test_jobs" "$@"
    exit
fi

[[ -c $device ]] || { echo "test.sh: $device is no character device (modprobe binder_linux devices=binder?)" >&2; exit 3; }
export VSIM_BINDER_DEVICE=$device
# One context manager per device: this run's, unless another process is one already (then
# vsim-servicemanager exits 1). The tests then run one at a time, since service names are the
# device's, shared by every test.
log=$(mktemp)
"$build_dir/examples/vsim-servicemanager" 2>"$log" &
manager=$!
trap 'kill "$manager" 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do
    grep -q "context manager of" "$log" && break
    if ! kill -0 "$manager" 2>/dev/null; then
        wait "$manager" && status=0 || status=$?
        [[ $status -eq 1 ]] && break  # another process is the context manager: it serves
        cat "$log" >&2
        exit 3
    fi
    sleep 0.1
done
run_ctest -L cross_process --parallel 1 "$@"
