# Cross build for 64-bit Arm Linux with Debian's cross toolchain (g++-aarch64-linux-gnu) and the
# arm64 builds of the libraries from Debian's multiarch (libgtest-dev:arm64,
# android-libutils-dev:arm64, ...), which live in the host's /usr/lib/aarch64-linux-gnu.
# Programs run under qemu-user. scripts/aarch64.sh installs all of it and uses this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: libraries under /usr/lib/aarch64-linux-gnu, headers under /usr/include.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Files that multiarch cannot hold next to their x86-64 twins. Debian's arm64 libbacktrace (pulled
# in by libutils) needs /usr/lib/p7zip/7z.so, a path that is not per-architecture, so the host's
# x86-64 copy sits there. scripts/aarch64.sh unpacks the arm64 one into this directory, at the same
# path below it; the linker and qemu look there first.
set(VSIM_AARCH64_ROOT "" CACHE PATH "Overlay root with the arm64 files multiarch cannot install")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VSIM_AARCH64_ROOT)
if(VSIM_AARCH64_ROOT)
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${VSIM_AARCH64_ROOT}/usr/lib/p7zip")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${VSIM_AARCH64_ROOT}/usr/lib/p7zip")
    # Programs load the overlay's 7z.so first, found through their own rpath, so that they run as
    # they are, through binfmt_misc, without QEMU_LD_PREFIX: libbacktrace's need of "7z.so" is
    # then met by the library loaded under that name, and its own search, which finds the x86-64
    # copy, never happens. Not a cached flag: CMakeLists.txt adds these to every program, also in
    # a build folder configured before.
    set(VSIM_AARCH64_PROGRAM_LINK_OPTIONS "-Wl,-rpath,${VSIM_AARCH64_ROOT}/usr/lib/p7zip"
        "-L${VSIM_AARCH64_ROOT}/usr/lib/p7zip" "-Wl,--push-state,--no-as-needed" "-l:7z.so"
        "-Wl,--pop-state")
endif()

# ctest and gtest_discover_tests run test programs through the emulator. The arm64 loader and libc
# come from multiarch (libc6:arm64), so qemu needs no prefix but the overlay, which it reads from
# QEMU_LD_PREFIX and then falls back to / for every other file. Setting it in the environment
# rather than with -L hands it on to the arm64 programs that a test starts, which the kernel runs
# through qemu's binfmt_misc entry (scripts/aarch64.sh registers one).
find_program(VSIM_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VSIM_QEMU_AARCH64)
    if(VSIM_AARCH64_ROOT)
        set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env "QEMU_LD_PREFIX=${VSIM_AARCH64_ROOT}" "${VSIM_QEMU_AARCH64}")
    else()
        set(CMAKE_CROSSCOMPILING_EMULATOR "${VSIM_QEMU_AARCH64}")
    endif()
endif()
