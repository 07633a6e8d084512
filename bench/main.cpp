// The bench command's binary: the in-process benchmarks (Google Benchmark), then the rounds that
// set each call against its floor (Rounds.h), and the tables of both.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <stdio.h>
#include <iostream>
#include <string>

#include <binder/HostBinder.h>

#include "CrossProcess.h"
#include "Rounds.h"
#include "Summary.h"
#include "support/SilentLog.h"

namespace {

const char kLatencyData[] = "--vsim_latency_data=";
const char kVerdict[] = "--vsim_verdict=";

// The rounds follow Google Benchmark's repetitions (at least kMinRounds) and its minimum time,
// which becomes each side's time in a round; --vsim_latency_data=PATH is the rounds' own and
// leaves |argv|, as does --vsim_verdict=PATH (|*verdictPath|: where the last line goes too).
android::bench::RoundOptions roundOptions(int* argc, char** argv, std::string* verdictPath) {
    android::bench::RoundOptions options;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* const arg = argv[i];
        // --binder-device PATH (or =PATH): before the first binder call, which decides.
        const char kDevice[] = "--binder-device";
        if (strcmp(arg, kDevice) == 0 && i + 1 < *argc) {
            android::host::setBinderDevice(argv[++i]);
            continue;
        }
        if (strncmp(arg, kDevice, strlen(kDevice)) == 0 && arg[strlen(kDevice)] == '=') {
            android::host::setBinderDevice(arg + strlen(kDevice) + 1);
            continue;
        }
        if (strncmp(arg, kLatencyData, strlen(kLatencyData)) == 0) {
            options.latencyData = arg + strlen(kLatencyData);
            continue;
        }
        if (strncmp(arg, kVerdict, strlen(kVerdict)) == 0) {
            *verdictPath = arg + strlen(kVerdict);
            continue;
        }
        const char kRepetitions[] = "--benchmark_repetitions=";
        const char kMinTime[] = "--benchmark_min_time=";
        if (strncmp(arg, kRepetitions, strlen(kRepetitions)) == 0) {
            options.rounds = atoi(arg + strlen(kRepetitions));
        } else if (strncmp(arg, kMinTime, strlen(kMinTime)) == 0) {
            const double seconds = strtod(arg + strlen(kMinTime), NULL);
            if (seconds > 0) options.sideSeconds = seconds;
        }
        argv[kept++] = argv[i];
    }
    *argc = kept;
    argv[kept] = NULL;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    std::string verdictPath;
    const android::bench::RoundOptions options = roundOptions(&argc, argv, &verdictPath);
    std::string unusable;
    if (android::host::openBinderDevice(&unusable) != android::NO_ERROR) {
        fprintf(stderr, "vsim-bench: %s\n", unusable.c_str());
        return 3;
    }
    // First, while this process has a single thread to fork from.
    const bool crossProcess = android::bench::startServiceProcess();
    android::bench::startPingPongPeers();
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
    android::bench::Verdict verdict;
    reporter.printSummary(std::cout, &verdict);
    if (!crossProcess) std::cout << "no service process: the cross-process figures are missing\n";
    android::bench::runRounds(options, std::cout, &verdict);
    android::bench::stopPingPongPeers();
    android::bench::stopServiceProcess();
    benchmark::Shutdown();
    // Last, where it cannot be overlooked; the status stays 0 (figures, not tests).
    const std::string last = "vsim_bench: " + verdict.line();
    std::cout << "\n" << last << "\n";
    if (!verdictPath.empty()) {
        FILE* const f = fopen(verdictPath.c_str(), "w");
        if (f != NULL) {
            fprintf(f, "%s\n", last.c_str());
            fclose(f);
        }
    }
    return 0;
}
