#!/usr/bin/env bash
# Load and fault tests against vsim-service, on this machine only. Builds first (build/, or
# $VSIM_BUILD_DIR). The short form (the default, run by CI) takes about a minute; --full runs
# 64 clients x 10,000 transactions, kills 400 clients mid-call and the service under 64 clients,
# measures the service's memory over a million transactions, and runs each attack of uids granted
# nothing for a minute (the attack phase prints figures and a verdict on each attack against its
# aims, which fails nothing, and needs root).
# Usage: scripts/load.sh [--full] [--phase mixed|client-kill|service-kill|rss|attack]...
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
build_dir=${VSIM_BUILD_DIR:-build}
# Every phase is bounded on its own; this only stops the tool itself from hanging.
exec timeout -k 10 1800 "$build_dir/load/vsim-load" --service "$build_dir/examples/vsim-service" "$@"
