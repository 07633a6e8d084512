/*
 * Keeps the score of a run: tallies gather outcomes within a client and across clients, and
 * verdict() prints the judgement on them. The count of failed verdicts is a plain static of this
 * process, so verdicts belong in the parent and on one thread.
 */
#include "Report.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

namespace android {
namespace load {

namespace {

int sFailures = 0;

}  // namespace

void Tally::count(size_t operation, Outcome outcome) {
    // A right outcome changes nothing here; the client loops count calls themselves.
    if (outcome == Outcome::kWrong) {
        ++wrong;
        ++wrongBy[operation];
    } else if (outcome == Outcome::kFailed) {
        ++failed;
        ++failedBy[operation];
    }
}

// |lastReturnMs| is left out: phaseServiceKill() takes its maximum directly from each client's
// tally.
void Tally::add(const Tally& other) {
    calls += other.calls;
    wrong += other.wrong;
    failed += other.failed;
    slowestMs = std::max(slowestMs, other.slowestMs);
    for (size_t i = 0; i < kOperationCount; ++i) {
        wrongBy[i] += other.wrongBy[i];
        failedBy[i] += other.failedBy[i];
    }
}

bool verdict(bool ok, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    printf("  %s ", ok ? "ok  " : "FAIL");
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    fflush(stdout);
    if (!ok) ++sFailures;
    return ok;
}

void printByOperation(const Tally& tally) {
    for (size_t i = 0; i < kOperationCount; ++i) {
        if (tally.wrongBy[i] == 0 && tally.failedBy[i] == 0) continue;
        printf("       %-20s %lld wrong, %lld failed\n", kOperations[i].name, tally.wrongBy[i],
               tally.failedBy[i]);
    }
    fflush(stdout);
}

int failures() {
    return sFailures;
}

}  // namespace load
}  // namespace android
