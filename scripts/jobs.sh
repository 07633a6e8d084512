# Sourced by the scripts that build or run tests: how many jobs at once. CMAKE_BUILD_PARALLEL_LEVEL
# (CMake's own) limits the builds, CTEST_PARALLEL_LEVEL (ctest's own) the tests and fuzzers, and
# takes the build's limit when unset; both default to every core. On a machine shared with
# others, CMAKE_BUILD_PARALLEL_LEVEL=4 scripts/test.sh keeps to 4.
jobs_value() {
    local name=$1 value=$2
    if [[ ! $value =~ ^[1-9][0-9]*$ ]]; then
        echo "${0##*/}: $name=$value: not a number of jobs (1 or more)" >&2
        exit 2
    fi
    printf '%s\n' "$value"
}
build_jobs=$(jobs_value CMAKE_BUILD_PARALLEL_LEVEL "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
test_jobs=$(jobs_value CTEST_PARALLEL_LEVEL "${CTEST_PARALLEL_LEVEL:-$build_jobs}")
