#!/bin/sh
# Prints the tests that ctest's last run in BUILD_DIR skipped, each with its reason, which ctest's
# summary leaves out: GoogleTest's message after "Skipped", else the test's last line of output.
# POSIX sh and awk, so that the virtual machine's busybox runs it too.
# Usage: scripts/skipped.sh BUILD_DIR
log=${1:?usage: skipped.sh BUILD_DIR}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
function finish() {
    if (name != "" && skipped) {
        if (count++ == 0) print "\nThe tests skipped, and why:"
        print "\t" name ": " (reason != "" ? reason : (last != "" ? last : "(no reason given)"))
    }
    name = ""; skipped = 0
}
/^[0-9]+\/[0-9]+ Testing: / {
    finish()
    name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
    reason = ""; last = ""; grab = 0; output = 0
    next
}
/^Output:$/ { output = 1; next }
/^<end of output>$/ { output = 0; next }
output && /: Skipped$/ { grab = 1; next }
output && grab && /^\[  SKIPPED \]/ { grab = 0; next }
output && grab { reason = reason (reason == "" ? "" : "; ") $0; next }
output && NF && !/^-+$/ { last = $0; next }
/^Skip regular expression found in output/ { skipped = 1 }
END { finish() }
' "$log"
