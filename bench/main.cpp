// The bench command's binary: runs the benchmarks, then prints each ratio to its floor.
#include <unistd.h>

#include <iostream>

#include "CrossProcess.h"
#include "Summary.h"
#include "support/SilentLog.h"

int main(int argc, char** argv) {
    // First, while this process has a single thread to fork from.
    const bool crossProcess = android::bench::startServiceProcess();
    // The refused calls log a line each: formatted as always, then dropped instead of flooding
    // the terminal.
    android::test::silenceLog();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colour only on a terminal, so that a saved run reads cleanly.
    android::bench::SummaryReporter reporter(isatty(STDOUT_FILENO)
                                                     ? benchmark::ConsoleReporter::OO_Defaults
                                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary(std::cout);
    if (!crossProcess) std::cout << "no service process: the cross-process figures are missing\n";
    android::bench::stopServiceProcess();
    benchmark::Shutdown();
    return 0;
}
