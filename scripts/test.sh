#!/usr/bin/env bash
# The test suite: installs what is missing, builds, and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --test-dir "${VSIM_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)"
