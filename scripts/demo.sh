#!/usr/bin/env bash
# The demo: installs what is missing, builds, and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
exec "${VSIM_BUILD_DIR:-build}/examples/vsim-demo"
