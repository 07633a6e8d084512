# The README's minimal service and client, as extracted from README.md at build time (README_DIR:
# service.cpp, client.cpp and the CMakeLists.txt that builds them), built against the installed
# package alone and run as the README shows them, in two processes: the client's answers must be
# the service's. Run with cmake -P and BUILD_DIR, README_DIR, WORK_DIR, CXX, GENERATOR and SANITIZE
# (the build's sanitizers, which the README's programs then use too, or empty); for a cross build
# also TOOLCHAIN_FILE, AARCH64_ROOT and EMULATOR ('|'-separated).
cmake_minimum_required(VERSION 3.18)

include("${CMAKE_CURRENT_LIST_DIR}/run.cmake")

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

set(build_args "")
if(TOOLCHAIN_FILE)
    list(APPEND build_args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" "-DVSIM_AARCH64_ROOT=${AARCH64_ROOT}")
    # The programs below start through binfmt_misc too, which needs the overlay.
    set(ENV{QEMU_LD_PREFIX} "${AARCH64_ROOT}")
else()
    list(APPEND build_args "-DCMAKE_CXX_COMPILER=${CXX}")
endif()
# With the warnings the project builds with: the README's code must be clean code. A sanitized
# library needs programs built with the same sanitizers.
# (Linker flags only then: given, they would replace the cross toolchain's.)
set(flags "-Wall -Wextra -Werror")
if(SANITIZE)
    string(APPEND flags " -fsanitize=${SANITIZE} -fno-omit-frame-pointer")
    list(APPEND build_args "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE}")
endif()
run("configuring the README's programs" ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${README_DIR}"
    -B "${WORK_DIR}/build" "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    "-DCMAKE_CXX_FLAGS=${flags}" ${build_args})
run("building the README's programs" ${CMAKE_COMMAND} --build "${WORK_DIR}/build")

# Terminal 1: the service, granting GRANT (empty: the user itself); terminal 2: the client.
set(two_terminals [=[
service=$1 client=$2 grant=$3 out=$4
shift 4
"$@" "$service" $grant >"$out.service" 2>"$out.service-log" &
pid=$!
"$@" "$client" >"$out.client" 2>"$out.client-log"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
]=])
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
math(EXPR other "${uid} + 1")

# As written: the service grants this user, whose client gets its answers. Given another uid,
# it grants that one only, and this user's calls are refused.
foreach(case "granted||auth: 9000\nsim_op: 0\n|0|${uid}"
             "refused|${other}|auth: \\(refused or failed\\)\nsim_op: -1\n|1|${other}")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 grant)
    list(GET case 2 expected)
    list(GET case 3 expected_status)
    list(GET case 4 granted_uid)
    set(out "${WORK_DIR}/${name}")
    # Each run in a binder directory of its own, private as the default one is.
    file(MAKE_DIRECTORY "${out}-binder")
    execute_process(COMMAND chmod 0700 "${out}-binder")
    set(ENV{VSIM_BINDER_DIR} "${out}-binder")
    execute_process(COMMAND sh -c "${two_terminals}" sh "${WORK_DIR}/build/my-service"
                            "${WORK_DIR}/build/my-client" "${grant}" "${out}" ${emulator}
                    RESULT_VARIABLE status)
    file(READ "${out}.client" client)
    file(READ "${out}.service" service)
    file(READ "${out}.client-log" client_log)
    file(READ "${out}.service-log" service_log)
    set(transcript "service: ${service}${service_log}\nclient (exit ${status}): ${client}${client_log}")
    if(NOT status EQUAL expected_status OR NOT client MATCHES "^${expected}$")
        message(FATAL_ERROR "${name}: the client did not get the expected answers:\n${transcript}")
    endif()
    if(NOT service STREQUAL "serving \"vsim\" to uid ${granted_uid}\n")
        message(FATAL_ERROR "${name}: the service did not say what it serves:\n${transcript}")
    endif()
    message(STATUS "${name}:\n${transcript}")
endforeach()

# The README's debug hint as written: the service started with ANDROID_LOG_TAGS='*:d' and asked by
# the package's vsim for a record it does not hold logs the library's debug line.
set(debug_hint [=[
service=$1 vsim=$2 out=$3
shift 3
ANDROID_LOG_TAGS='*:d' "$@" "$service" >"$out.service" 2>"$out.service-log" &
pid=$!
"$@" "$vsim" get 001010123456789 >"$out.client" 2>"$out.client-log"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
]=])
set(out "${WORK_DIR}/debug")
file(MAKE_DIRECTORY "${out}-binder")
execute_process(COMMAND chmod 0700 "${out}-binder")
set(ENV{VSIM_BINDER_DIR} "${out}-binder")
execute_process(COMMAND sh -c "${debug_hint}" sh "${WORK_DIR}/build/my-service" "${prefix}/bin/vsim"
                        "${out}" ${emulator}
                RESULT_VARIABLE status)
file(READ "${out}.service-log" service_log)
file(READ "${out}.client-log" client_log)
if(NOT status EQUAL 1 OR NOT service_log MATCHES "IVSIMService D [^\n]* No sim found\n")
    message(FATAL_ERROR "debug: the service logged no debug line for the miss:\n"
                        "service: ${service_log}\nvsim get (exit ${status}): ${client_log}")
endif()
message(STATUS "debug:\nservice: ${service_log}\nvsim get (exit ${status}): ${client_log}")
