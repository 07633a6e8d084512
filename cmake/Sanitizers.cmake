# Instrumented builds for finding memory faults, races and leaks. Both are off by default, so the
# ordinary build and the device's cross build are untouched.
#
#   -DVSIM_SANITIZE=address,undefined   or   -DVSIM_SANITIZE=thread
#       Builds everything with those sanitizers (GCC or clang); any report aborts the process.
#   -DVSIM_BUILD_FUZZERS=ON
#       Builds everything for libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, and
#       the fuzz targets in fuzz/. Needs clang (CC=clang CXX=clang++).

set(VSIM_SANITIZE "" CACHE STRING "Sanitizers to build everything with, e.g. address,undefined")
option(VSIM_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)

if(VSIM_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "VSIM_BUILD_FUZZERS needs clang: configure with CXX=clang++")
    endif()
    if(VSIM_SANITIZE)
        message(FATAL_ERROR "VSIM_BUILD_FUZZERS brings its own sanitizers; leave VSIM_SANITIZE empty")
    endif()
    # Coverage instrumentation everywhere; only the fuzz targets link libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    add_subdirectory(${PROJECT_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
    # The fuzzers link the library's objects. The shared library itself is linked with
    # --no-undefined, and clang leaves the sanitizer runtime out of shared libraries, so it is
    # not built here.
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}
                   CALL set_target_properties vsim PROPERTIES EXCLUDE_FROM_ALL ON)
elseif(VSIM_SANITIZE)
    add_compile_options(-fsanitize=${VSIM_SANITIZE} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${VSIM_SANITIZE})
endif()
