#!/usr/bin/env bash
# The demo: builds what is missing, starts the example service vsim-service in the background,
# runs the vsim command through every transaction, shows a refused call, and stops the service.
# Everything lives in a temporary directory that is removed at the end; nothing stays running.
set -euo pipefail
cd "$(dirname "$0")/.."

# show_progress: the build's percentage, on one line that counts up on a terminal and in steps
# of a quarter otherwise, with what setup.sh says it installs.
show_progress() {
    local line percent shown=-1
    while IFS= read -r line; do
        if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
            percent=${BASH_REMATCH[1]}
            if [ -t 1 ]; then
                printf '\r  %3d%%' "$percent"
            elif ((percent / 25 > shown)); then
                shown=$((percent / 25))
                echo "  $percent%"
            fi
        elif [[ $line == setup:* ]]; then
            [ -t 1 ] && printf '\r'
            echo "  $line"
        fi
    done
    if [ -t 1 ]; then printf '\r'; fi
}

# VSIM_DEMO_BUILT=1 runs what the build folder holds (scripts/binder-vm.sh --demo sets it: its
# virtual machine has no compiler).
if [ "${VSIM_DEMO_BUILT:-0}" != 1 ]; then
    echo "demo: building into ${VSIM_BUILD_DIR:-build}/ what is not built yet: about half a minute from"
    echo "      a fresh clone, a moment when up to date (and first the packages, if any are missing)"
    build_log=$(mktemp /tmp/vsim-demo-build-XXXXXX)
    started=$SECONDS
    if ! scripts/build.sh 2>&1 | tee "$build_log" | show_progress; then
        echo "demo: the build failed:" >&2
        tail -n 40 "$build_log" >&2
        rm -f "$build_log"
        exit 1
    fi
    rm -f "$build_log"
    echo "demo: built in $((SECONDS - started)) s"
fi
build_dir=$(cd "${VSIM_BUILD_DIR:-build}" && pwd)

work=$(mktemp -d /tmp/vsim-demo-XXXXXX)
chmod 0755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The services' sockets go into a directory of the demo's own.
export VSIM_BINDER_DIR=$work/binder
mkdir -m 0755 "$VSIM_BINDER_DIR"
export VSIM_BINDER_WAIT_MS=3000

# The programs and their libraries, staged where an unprivileged user can run them too.
mkdir -m 0755 "$work/bin"
cp "$build_dir/examples/vsim" "$build_dir/examples/vsim-service" "$build_dir"/libvsim.so* \
   "$build_dir"/host/libbinder_host.so* "$work/bin/"
chmod -R a+rX "$work/bin"
export LD_LIBRARY_PATH=$work/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
vsim=$work/bin/vsim
cd "$work"

# start_service NAME LOG [OPTION...]: starts vsim-service and waits until it serves.
start_service() {
    local name=$1 log=$2
    shift 2
    "$work/bin/vsim-service" --name "$name" "$@" >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        if grep -q 'serving' "$log"; then
            sed -n 's/^/  | /p' "$log" | grep 'vsim-service:'
            return 0
        fi
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    echo "demo: vsim-service did not start:" >&2
    cat "$log" >&2
    exit 1
}

# run [PREFIX...] -- ARGS: shows the vsim command line, its output and a non-zero exit status.
run() {
    local prefix=()
    while [ "$1" != "--" ]; do prefix+=("$1"); shift; done
    shift
    local shown=() arg
    for arg in "$@"; do
        if [[ $arg == *" "* ]]; then arg="\"$arg\""; fi
        shown+=("$arg")
    done
    echo "\$ ${prefix[*]:+${prefix[*]} }vsim ${shown[*]}"
    local status=0
    "${prefix[@]}" "$vsim" "$@" >"$work/out" 2>&1 || status=$?
    sed 's/^/    /' "$work/out"
    if [ "$status" -ne 0 ]; then echo "    (exit status $status)"; fi
}

section() { printf '\n== %s\n' "$1"; }

echo "vsim demo: the example service and the vsim command, two processes over the host's"
if [ -n "${VSIM_BINDER_DEVICE:-}" ]; then
    echo "Binder transport (the kernel's binder driver at $VSIM_BINDER_DEVICE, with its service manager)."
    echo "The service manager lets a user other than root register only the names its policy"
    echo "gives that user (vsim-servicemanager --policy FILE); the line that gives \"vsim\" to this"
    echo "one: vsim $(id -un)"
else
    echo "Binder transport (sockets in $VSIM_BINDER_DIR)."
fi

section "start the service, granting com.quilvo.permission.VSIM to uid $(id -u) only"
start_service vsim "$work/service.log" --grant "$(id -u)"

section "the services that answer, and one that does not"
run -- list
run -- check vsim
run -- check vsim-absent

section "SimInfo blocks in the example service's layout, made by field"
run -- info v1 --imsi 001010000000001 --iccid 89010000000000000001 --spn "Example Mobile" \
    --ki 000102030405060708090a0b0c0d0e0f --opc 0f0e0d0c0b0a09080706050403020100 -o sim-v1.bin
run -- info v3 --imsi 001010000000003 --iccid 89010000000000000003 --spn "Example Mobile" \
    --apn ims.example --ki 101112131415161718191a1b1c1d1e1f -o sim-v3.bin
printf '\x10\x32\x54\x76\x98\xba\xdc\xfe' >challenge.bin
# A block of version 1's size that claims version 3.
{ printf '\x03\x00\x00\x00'; tail -c +5 sim-v1.bin; } >sim-bad.bin

section "GET_VALUE and SIM_ADD: one SimInfo of each version"
run -- value
run -- add v1 sim-v1.bin
echo "# add takes the fields directly too"
run -- add v2 --imsi 001010000000002 --iccid 89010000000000000002 --spn "Example Mobile" \
    --apn internet.example --ki 202122232425262728292a2b2c2d2e2f
run -- add v3 sim-v3.bin
run -- add v1 sim-bad.bin
run -- add v1 sim-v3.bin
run -- value

section "AUTH: without a block, and with one in both of its wire forms"
run -- auth 001010000000001 00A4040008
echo "# ro.build.id up to 'L': the block goes as a length and its bytes"
run -- --property ro.build.id=LMY48M auth 001010000000001 0088008110 --block 1032547698badcfe
echo "# from 'M' on: the block goes as a byte array"
run -- --property ro.build.id=MRA58K auth 001010000000001 0088008110 --block-file challenge.bin
run -- auth 001019999999999 00A4040008

section "ENROLL and GET_TEXT"
run -- enroll
run -- enroll 256
run -- text

section "SIM_OP and SIM_GET: a record found, and one missing"
run -- op 001010000000002
run -- op 001019999999999
run -- get 001010000000001 -o record-v1.bin
run -- get 001010000000002
run -- get 001010000000003 --raw
run -- get 001019999999999

section "a refused call"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    echo "The same call as the unprivileged user nobody: the service sees its uid from the kernel."
    run setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- text
    run setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- op 001010000000002
else
    echo "A second service started without any grant:"
    start_service vsim-closed "$work/closed.log"
    run -- --service vsim-closed text
    run -- --service vsim-closed op 001010000000002
fi
echo "The service's log:"
grep -h 'Permission Denial' "$work"/*.log | sed 's/^/  | /' | head -n 2

section "stop the service"
for pid in "${pids[@]}"; do kill "$pid"; wait "$pid" 2>/dev/null || true; done
pids=()
VSIM_BINDER_WAIT_MS=200 run -- value
echo "done: the service is stopped and $work goes with the demo."
