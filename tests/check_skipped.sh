#!/bin/sh
# scripts/skipped.sh over a ctest log made here: a GoogleTest skip and its message, a skip told
# by a line of output, and a test that passed though its output says "skipped".
# Usage: check_skipped.sh SKIPPED_SH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Testing/Temporary"
cat >"$work/Testing/Temporary/LastTest.log" <<'LOG'
1/3 Testing: Suite.DriverOnly
1/3 Test: Suite.DriverOnly
Output:
----------------------------------------------------------
[ RUN      ] Suite.DriverOnly
/src/tests/e2e_test.cpp:10: Skipped
driver only: the device is the driver's
[  SKIPPED ] Suite.DriverOnly (0 ms)
<end of output>
Test time =   0.00 sec
----------------------------------------------------------
Test Pass Reason:
Skip regular expression found in output. Regex=[\[  SKIPPED \]]
"Suite.DriverOnly" end time: Jan 01 00:00 UTC
----------------------------------------------------------

2/3 Testing: probe
2/3 Test: probe
Output:
----------------------------------------------------------
probe: no /dev/binder: skipped
<end of output>
Test time =   0.00 sec
----------------------------------------------------------
Test Pass Reason:
Skip regular expression found in output. Regex=[probe: no [^ ]+: skipped]
"probe" end time: Jan 01 00:00 UTC
----------------------------------------------------------

3/3 Testing: Suite.Ran
3/3 Test: Suite.Ran
Output:
----------------------------------------------------------
skipped, needs root: vsim list
<end of output>
Test time =   0.00 sec
----------------------------------------------------------
Test Passed.
"Suite.Ran" end time: Jan 01 00:00 UTC
----------------------------------------------------------
LOG
want=$(printf '\nThe tests skipped, and why:\n\tSuite.DriverOnly: %s\n\tprobe: %s' \
    "driver only: the device is the driver's" "probe: no /dev/binder: skipped")
got=$(sh "$1" "$work")
if [ "$got" != "$want" ]; then
    printf 'want:\n%s\ngot:\n%s\n' "$want" "$got"
    exit 1
fi
echo "skipped.sh: 2 skips and their reasons, 1 test that ran"
