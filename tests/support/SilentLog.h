// Drops every log line of the process: each is formatted as always, then discarded. For
// benchmarks, fuzzers and load tests, whose own output is what matters, and in which refused and
// failing calls would each log a line.
#ifndef VSIM_TESTING_SILENT_LOG_H
#define VSIM_TESTING_SILENT_LOG_H

namespace android {
namespace test {

void silenceLog();

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_SILENT_LOG_H
