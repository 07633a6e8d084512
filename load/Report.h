/*
 * What the load tool reports: the tally of a client process, and the verdict lines of a phase.
 */
#ifndef VSIM_LOAD_REPORT_H
#define VSIM_LOAD_REPORT_H

#include <stddef.h>

#include "Operations.h"

namespace android {
namespace load {

// What a client process reports through its pipe, as plain bytes.
struct Tally {
    long long calls = 0;
    long long wrong = 0;   // a reply that does not match what was sent
    long long failed = 0;  // a call that did not get through
    long long lastReturnMs = 0;
    long long slowestMs = 0;
    long long wrongBy[kOperationCount] = {};
    long long failedBy[kOperationCount] = {};

    // Counts one transaction of kOperations[operation] that did not come out right.
    void count(size_t operation, Outcome outcome);
    // Adds the counts of |other| and keeps the slower of the two slowest calls.
    void add(const Tally& other);
};

// Prints a verdict line, "ok" or "FAIL", and counts the failures. Returns |ok|.
bool verdict(bool ok, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Prints the wrong and failed replies of |tally| by operation, when there are any.
void printByOperation(const Tally& tally);

// The count of FAIL verdicts so far.
int failures();

}  // namespace load
}  // namespace android

#endif  // VSIM_LOAD_REPORT_H
