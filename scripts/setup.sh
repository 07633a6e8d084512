#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, when it is missing.
# Usage: scripts/setup.sh [extra-package ...]
set -euo pipefail

packages=(cmake make g++ binutils pkg-config libgtest-dev libgmock-dev help2man
          android-libutils-dev android-liblog-dev "$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "setup: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
