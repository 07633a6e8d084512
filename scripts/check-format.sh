#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || scripts/setup.sh clang-format
git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror
echo "check-format: all files formatted"
