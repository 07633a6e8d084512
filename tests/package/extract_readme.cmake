# Writes the fenced code block that follows each line "<!-- readme-example: NAME -->" in README
# into OUT_DIR/NAME, so that the test suite builds and runs the README's programs as they stand
# there. Run with cmake -P and README, OUT_DIR and NAMES ('|'-separated): each name must be
# marked exactly once, and no other name may be.
cmake_minimum_required(VERSION 3.18)

file(READ "${README}" text)
string(REPLACE "|" ";" names "${NAMES}")

string(REGEX MATCHALL "<!-- readme-example: [^ ]+ -->" markers "${text}")
foreach(marker IN LISTS markers)
    string(REGEX REPLACE "<!-- readme-example: ([^ ]+) -->" "\\1" marked "${marker}")
    if(NOT marked IN_LIST names)
        message(FATAL_ERROR "${README} marks an example ${marked} that no test builds")
    endif()
endforeach()

file(MAKE_DIRECTORY "${OUT_DIR}")
set(fence "```")
foreach(name IN LISTS names)
    set(marker "<!-- readme-example: ${name} -->")
    string(FIND "${text}" "${marker}" first)
    string(FIND "${text}" "${marker}" last REVERSE)
    if(first EQUAL -1)
        message(FATAL_ERROR "${README} has no ${marker}")
    elseif(NOT first EQUAL last)
        message(FATAL_ERROR "${README} has ${marker} more than once")
    endif()
    string(LENGTH "${marker}" length)
    math(EXPR after "${first} + ${length}")
    string(SUBSTRING "${text}" ${after} -1 rest)
    # The block starts on the next line that is not blank.
    if(NOT rest MATCHES "^[ \t]*\n[ \t\n]*${fence}[^\n]*\n")
        message(FATAL_ERROR "${marker} in ${README} is not followed by a fenced code block")
    endif()
    string(LENGTH "${CMAKE_MATCH_0}" opening)
    string(SUBSTRING "${rest}" ${opening} -1 rest)
    string(FIND "${rest}" "\n${fence}" close)
    if(close EQUAL -1)
        message(FATAL_ERROR "the block after ${marker} in ${README} is not closed")
    endif()
    math(EXPR close "${close} + 1")
    string(SUBSTRING "${rest}" 0 ${close} code)
    # Rewritten only when it changed, so that an edit elsewhere in README rebuilds nothing.
    file(WRITE "${OUT_DIR}/${name}.new" "${code}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT_DIR}/${name}.new"
                            "${OUT_DIR}/${name}")
    file(REMOVE "${OUT_DIR}/${name}.new")
endforeach()
