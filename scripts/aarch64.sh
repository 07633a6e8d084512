#!/usr/bin/env bash
# Cross-builds the library, the host stand-in and the whole test suite for 64-bit Arm (aarch64)
# and runs the suite under qemu-user. Installs what is missing: Debian's cross toolchain, qemu and,
# through multiarch, the arm64 builds of GoogleTest and of libutils/liblog. Build dir
# build-aarch64/ (or $VSIM_AARCH64_BUILD_DIR); extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
build_dir=${VSIM_AARCH64_BUILD_DIR:-build-aarch64}

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "aarch64: adding the arm64 architecture to dpkg" >&2
    "${sudo[@]}" dpkg --add-architecture arm64
fi
# setup.sh refreshes the package lists whenever it has something to install.
scripts/setup.sh g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static \
    libc6:arm64 libgtest-dev:arm64 libgmock-dev:arm64 \
    android-libutils-dev:arm64 android-liblog-dev:arm64

# Debian's arm64 libbacktrace (needed by libutils) loads /usr/lib/p7zip/7z.so, a path that is the
# same for every architecture and holds the x86-64 build here. The arm64 one goes into an overlay
# that the linker and qemu search first (see cmake/toolchain-aarch64.cmake).
mkdir -p "$build_dir"
overlay="$(cd "$build_dir" && pwd)/arm64-root"
if [ ! -f "$overlay/usr/lib/p7zip/7z.so" ]; then
    download=$(mktemp -d)
    trap 'rm -rf "$download"' EXIT
    (cd "$download" && apt-get -qq -o APT::Sandbox::User=root download p7zip-full:arm64)
    mkdir -p "$overlay"
    dpkg-deb --fsys-tarfile "$download"/p7zip-full_*_arm64.deb | tar -x -C "$overlay" ./usr/lib/p7zip/7z.so
fi

# ctest starts each test program through qemu, but an arm64 program that a test starts itself
# runs only through a binfmt_misc entry for qemu. Register the one qemu-user-static ships when there
# is none, as Debian's binfmt-support would; it stays registered.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
    "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
fi
if [ ! -e "$binfmt/qemu-aarch64" ] && [ -e "$binfmt/register" ]; then
    tr -d '\n' </usr/lib/binfmt.d/qemu-aarch64.conf | "${sudo[@]}" tee "$binfmt/register" >/dev/null || true
fi
if [ ! -e "$binfmt/qemu-aarch64" ]; then
    echo "aarch64: qemu-aarch64 is not registered with binfmt_misc: tests that start programs fail" >&2
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${VSIM_BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64.cmake" -DVSIM_AARCH64_ROOT="$overlay" \
    -DVSIM_BUILD_FUZZERS=OFF -DVSIM_BUILD_BENCHMARKS=OFF --no-warn-unused-cli "$@" >/dev/null
cmake --build "$build_dir" --parallel "$build_jobs"
# Under qemu-user a process's resident memory holds the emulator's own (its translated code grows
# with every new path): tests print their memory figures there instead of bounding them.
VSIM_EMULATED=1 ctest --test-dir "$build_dir" --output-on-failure --parallel "$test_jobs"
