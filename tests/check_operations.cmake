# Every place that must know every operation of IVSIMService knows it: the header's transaction
# codes and operations, read from include/vsim/IVSIMService.h, checked against each place below,
# so that a new transaction or operation that one of them lacks fails here even where the build
# and the other tests stay green (docs/changing.md names these places). Run with cmake -P and
# SOURCE_DIR.
cmake_minimum_required(VERSION 3.18)

file(READ "${SOURCE_DIR}/include/vsim/IVSIMService.h" header)

# The codes, in order: the enum Transaction's members.
string(REGEX MATCH "enum Transaction {[^}]*}" transaction_enum "${header}")
string(REGEX MATCHALL "\n *[A-Z][A-Z_0-9]*" codes "${transaction_enum}")
list(TRANSFORM codes STRIP)
list(LENGTH codes code_count)
list(GET codes -1 last_code)
# They start at FIRST_CALL_TRANSACTION (1) and follow each other.
math(EXPR first_free "${code_count} + 1")

# The operations: IVSIMService's pure virtuals, each name with its number of overloads.
string(REGEX MATCH "class VSIM_EXPORT IVSIMService .*class VSIM_EXPORT BnVSIMService" interface
       "${header}")
string(REGEX MATCHALL "virtual [^;(]*[ *]([a-z_0-9]+)\\([^;]*\\) = 0" declarations "${interface}")
set(operations "")
foreach(d IN LISTS declarations)
    string(REGEX REPLACE "^virtual [^;(]*[ *]([a-z_0-9]+)\\(.*" "\\1" name "${d}")
    list(APPEND operations "${name}")
endforeach()
list(LENGTH operations operation_count)
if(code_count LESS 7 OR operation_count LESS 11)
    message(FATAL_ERROR "read ${code_count} codes and ${operation_count} operations from the "
                        "header: it no longer has the form this check reads")
endif()
set(names "${operations}")
list(REMOVE_DUPLICATES names)

set(failures "")
# The places: "STEP~FILE~KIND~PATTERN". KIND is code (PATTERN must match for every code, @@
# standing for it), op (for every operation name, as often as it has overloads), op1 (for every
# name, once) or last (once, @@ standing for the last code, @FREE@ for the first free one).
set(places
    "3 the proxy~src/BpVSIMService.h~code~transact\\(@@,"
    "4 the stub's switch~src/BnVSIMService.cpp~code~case @@:"
    "4 the stub's handlers~src/BnVSIMService.cpp~op1~service\\.@@\\("
    "9 the CLI's commands~examples/vsim/main.cpp~op~[.>]@@\\("
    "9 the CLI's command table~examples/vsim/main.cpp~code~\\(@@\\)\""
    "9 the CLI's page~docs/cli.md~code~`@@`"
    "10 the load tool's table~load/Operations.cpp~op1~\\.@@\\("
    "11 the proxy fuzzer's operations~fuzz/proxy_fuzzer.cpp~op~proxy->@@\\("
    "11 the proxy fuzzer's codes~fuzz/proxy_fuzzer.cpp~code~IVSIMService::@@[;]"
    "11 the stub fuzzer's range~fuzz/stub_fuzzer.cpp~last~code <= IVSIMService::@@\\)"
    "11 the stub fuzzer's codes~fuzz/FuzzFormat.h~last~\n        @FREE@,\n"
    "11 the seed writer's calls~fuzz/make_seeds.cpp~op~proxy->@@\\("
    "12 the benchmarks~bench/InProcessBench.cpp~code~\\(BM_[A-Za-z0-9]+, @@[_),]"
    "13 the README's transaction table~README.md~code~\\| `@@` +\\|"
    "tests: the table over the operations~tests/support/OperationTable.cpp~op~s\\.@@\\("
    "tests: the constants~tests/binding_test.cpp~code~IVSIMService::@@\\)"
    "tests: a free code~tests/transaction_lock_test.cpp~last~IVSIMService::@@ \\+ 1")

foreach(place IN LISTS places)
    string(REPLACE "~" ";" place "${place}")
    list(GET place 0 step)
    list(GET place 1 file)
    list(GET place 2 kind)
    list(GET place 3 pattern)
    file(READ "${SOURCE_DIR}/${file}" text)
    if(kind STREQUAL "code")
        set(items ${codes})
    elseif(kind STREQUAL "last")
        set(items ${last_code})
    else()
        set(items ${names})
    endif()
    foreach(item IN LISTS items)
        string(REPLACE "@@" "${item}" regex "${pattern}")
        string(REPLACE "@FREE@" "${first_free}" regex "${regex}")
        string(REGEX MATCHALL "${regex}" found "${text}")
        list(LENGTH found n)
        set(want 1)
        if(kind STREQUAL "op")
            set(forms ${operations})
            list(FILTER forms INCLUDE REGEX "^${item}$")
            list(LENGTH forms want)
        endif()
        if(n LESS want)
            if(kind STREQUAL "last")
                string(REPLACE "@@" "${item}" item "${pattern}")
                string(REPLACE "@FREE@" "${first_free}" item "${item}")
                string(REPLACE "\\" "" item "${item}")
                string(STRIP "${item}" item)
            endif()
            list(APPEND failures "step ${step}: ${file} lacks ${item} (${n} of ${want})")
        endif()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "Places that do not know every operation:\n  ${text}")
endif()
message(STATUS "${code_count} codes (${codes}) and ${operation_count} operations known at every "
               "place")
