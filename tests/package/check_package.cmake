# Installs the build into a temporary prefix, moves the prefix elsewhere, and builds and runs a
# small user of the package against it alone: once with find_package(vsim), once with pkg-config.
# Run with cmake -P and BUILD_DIR, CONSUMER_DIR (this directory), WORK_DIR, CXX, PKG_CONFIG,
# GENERATOR, and PROGRAMS and MAN_PAGES (whether the build made the programs and their manual
# pages); for a cross build also TOOLCHAIN_FILE, AARCH64_ROOT and EMULATOR ('|'-separated).
cmake_minimum_required(VERSION 3.18)

include("${CMAKE_CURRENT_LIST_DIR}/run.cmake")

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK_DIR}")

# The prefix moves after installing: nothing may point back to it, or to the build tree.
run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/staged")
file(RENAME "${WORK_DIR}/staged" "${WORK_DIR}/prefix")
set(prefix "${WORK_DIR}/prefix")

file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
foreach(expected "lib[^/]*/libvsim\\.so$" "lib[^/]*/libvsim\\.so\\.1$"
        "lib[^/]*/libbinder_host\\.so$" "lib[^/]*/libbinder_host\\.so\\.1$"
        "include/vsim/IVSIMService\\.h$" "include/vsim-host/binder/IInterface\\.h$"
        "include/vsim-host/binder/HostBinder\\.h$" "include/vsim-host/cutils/properties\\.h$"
        "cmake/vsim/vsimConfig\\.cmake$" "cmake/vsim/vsimConfigVersion\\.cmake$"
        "pkgconfig/vsim\\.pc$")
    set(found FALSE)
    foreach(f IN LISTS installed)
        if(f MATCHES "${expected}")
            set(found TRUE)
        endif()
    endforeach()
    if(NOT found)
        list(JOIN installed "\n  " text)
        message(FATAL_ERROR "nothing installed matches ${expected}; installed:\n  ${text}")
    endif()
endforeach()
# The programs and what comes with them, when the build made them (PROGRAMS, MAN_PAGES). They
# run from the moved prefix: they find the package's libraries beside them.
if(PROGRAMS)
    set(program_files "bin/vsim" "bin/vsim-service" "bin/vsim-demo"
        "share/bash-completion/completions/vsim" "share/doc/libvsim/examples/vsim-service.service")
    if(MAN_PAGES)
        list(APPEND program_files "share/man/man1/vsim.1" "share/man/man1/vsim-demo.1"
             "share/man/man8/vsim-service.8")
    endif()
    foreach(f IN LISTS program_files)
        if(NOT EXISTS "${prefix}/${f}")
            message(FATAL_ERROR "${f} is not installed")
        endif()
    endforeach()
    # The example unit runs vsim-service from the prefix it was installed to, as its own user.
    file(READ "${prefix}/share/doc/libvsim/examples/vsim-service.service" unit)
    foreach(line "ExecStart=${WORK_DIR}/staged/bin/vsim-service " "User=vsim")
        string(FIND "${unit}" "\n${line}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "the example unit has no line \"${line}\":\n${unit}")
        endif()
    endforeach()
    foreach(program vsim vsim-service vsim-demo)
        run("${program} --version from the moved prefix" ${emulator} "${prefix}/bin/${program}"
            --version)
        if(NOT output MATCHES "^${program} \\(libvsim\\) [0-9]+\\.[0-9]+\\.[0-9]+\n$")
            message(FATAL_ERROR "${program} --version printed: ${output}")
        endif()
    endforeach()
endif()

file(GLOB_RECURSE pc_file "${prefix}/*/vsim.pc")
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
get_filename_component(libdir "${pc_dir}" DIRECTORY)

# With CMake: a project that knows only the prefix.
set(cross_args "")
if(TOOLCHAIN_FILE)
    list(APPEND cross_args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" "-DVSIM_AARCH64_ROOT=${AARCH64_ROOT}")
else()
    list(APPEND cross_args "-DCMAKE_CXX_COMPILER=${CXX}")
endif()
run("configuring the CMake user" ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${CONSUMER_DIR}"
    -B "${WORK_DIR}/cmake-user" "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    ${cross_args})
run("building the CMake user" ${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-user")
run("running the CMake user" ${emulator} "${WORK_DIR}/cmake-user/vsim-consumer")
message(STATUS "find_package(vsim): ${output}")

# With pkg-config: the compiler and the flags that vsim.pc gives, nothing else (its rpaths too).
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
unset(ENV{PKG_CONFIG_PATH})
run("pkg-config" ${PKG_CONFIG} --cflags --libs vsim)
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
if(AARCH64_ROOT)
    list(APPEND flags "-Wl,-rpath-link,${AARCH64_ROOT}/usr/lib/p7zip")
endif()
run("building the pkg-config user" ${CXX} -Wall -Wextra -Werror
    "${CONSUMER_DIR}/client.cpp" "${CONSUMER_DIR}/service.cpp" ${flags}
    -o "${WORK_DIR}/pkg-config-user")
run("running the pkg-config user" ${emulator} "${WORK_DIR}/pkg-config-user")
message(STATUS "pkg-config vsim: ${output}")
