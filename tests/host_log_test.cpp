// The host's log: logcat's filter spec, the line format of Debian liblog, and runs of identical
// lines collapsed into a count.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <android/log.h>
#include <binder/HostBinder.h>
#include <gtest/gtest.h>

#include "host/src/LogFilter.h"
#include "host/src/LogSink.h"
#include "support/Files.h"

namespace android {
namespace host {
namespace {

const int V = ANDROID_LOG_VERBOSE, D = ANDROID_LOG_DEBUG, I = ANDROID_LOG_INFO,
          W = ANDROID_LOG_WARN, E = ANDROID_LOG_ERROR, F = ANDROID_LOG_FATAL;

struct Probe {
    const char* tag;
    int priority;
    bool shows;
};

struct SpecCase {
    const char* spec;
    std::vector<Probe> probes;
};

TEST(HostLogFilter, SpecsShowTheLinesLogcatWould) {
    const SpecCase cases[] = {
            {"", {{"any", D, false}, {"any", I, true}, {"IVSIMService", D, false}}},
            {"   ", {{"any", V, false}, {"any", I, true}}},
            {"*:d", {{"IVSIMService", D, true}, {"HostBinder", D, true}, {"any", V, false}}},
            {"*:v", {{"any", V, true}}},
            {"*:i", {{"any", D, false}, {"any", I, true}}},
            {"*:w", {{"any", I, false}, {"any", W, true}, {"any", E, true}}},
            {"*:e", {{"any", W, false}, {"any", E, true}}},
            {"*:f", {{"any", E, false}, {"any", F, true}}},
            {"*:s", {{"any", F, false}, {"IVSIMService", E, false}}},
            {"IVSIMService:s",
             {{"IVSIMService", F, false}, {"HostBinder", I, true}, {"HostBinder", D, false}}},
            {"*:s vsim-service:i",
             {{"vsim-service", I, true}, {"vsim-service", D, false}, {"IVSIMService", E, false}}},
            {"IVSIMService:d HostBinder:e",
             {{"IVSIMService", D, true},
              {"HostBinder", W, false},
              {"HostBinder", E, true},
              {"other", I, true},
              {"other", D, false}}},
            // A later entry for a tag, or for '*', overrides an earlier one.
            {"A:v A:e", {{"A", W, false}, {"A", E, true}}},
            {"*:s *:d", {{"any", D, true}}},
            // Capitals, tabs and newlines, as logcat takes them.
            {" \t*:D\nA:W ", {{"any", D, true}, {"A", I, false}, {"A", W, true}}},
            // A bare tag means TAG:v, a bare '*' means *:d.
            {"A", {{"A", V, true}, {"B", D, false}}},
            {"*", {{"any", D, true}, {"any", V, false}}},
            // Tags are matched whole and by case.
            {"IVSIM:s ivsimservice:s", {{"IVSIMService", I, true}}},
    };
    for (const SpecCase& c : cases) {
        LogFilter filter;
        ASSERT_EQ(NO_ERROR, filter.parse(c.spec)) << "\"" << c.spec << "\"";
        for (const Probe& p : c.probes) {
            EXPECT_EQ(p.shows, filter.passes(p.tag, p.priority))
                    << "\"" << c.spec << "\": " << p.tag << " at " << p.priority;
        }
    }
}

TEST(HostLogFilter, AnInvalidSpecLeavesTheFilterAsItWas) {
    for (const char* spec :
         {"*:x", "*:", ":d", "A:dd", "A:1", "*:d B:", "A:d :", "*:d,A:e", "A::d", "*:debug"}) {
        LogFilter filter;
        ASSERT_EQ(NO_ERROR, filter.parse("A:e"));
        EXPECT_EQ(BAD_VALUE, filter.parse(spec)) << "\"" << spec << "\"";
        EXPECT_FALSE(filter.passes("A", W)) << spec;
        EXPECT_TRUE(filter.passes("A", E)) << spec;
        EXPECT_TRUE(filter.passes("B", I)) << spec;
    }
}

TEST(HostLogFilter, LowestPriorityIsTheLeastThatAnyTagShows) {
    const struct {
        const char* spec;
        int lowest;
    } cases[] = {{"", I}, {"*:s", ANDROID_LOG_SILENT}, {"*:s A:d", D}, {"*:w A:v", V}, {"*:d", D}};
    for (const auto& c : cases) {
        LogFilter filter;
        ASSERT_EQ(NO_ERROR, filter.parse(c.spec));
        EXPECT_EQ(c.lowest, filter.lowestPriority()) << "\"" << c.spec << "\"";
    }
}

// A sink writing into a temporary file, read back whole.
class HostLogSink : public ::testing::Test {
protected:
    HostLogSink() : mFile(tmpfile()), mSink(mFile) {}
    ~HostLogSink() override { fclose(mFile); }

    std::string output() {
        fflush(mFile);
        rewind(mFile);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), mFile)) > 0) s.append(buf, n);
        return s;
    }

    // "TAG P MESSAGE" of every line, which must be in Debian liblog's stderr format,
    // "TAG P MM-DD HH:MM:SS PID TID MESSAGE".
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        const std::string all = output();
        size_t pos = 0;
        while (pos < all.size()) {
            const size_t end = all.find('\n', pos);
            if (end == std::string::npos) {
                ADD_FAILURE() << "a line without its newline: " << all.substr(pos);
                break;
            }
            const std::string line = all.substr(pos, end - pos);
            pos = end + 1;
            std::string message;
            if (!parseLine(line, &message)) {
                ADD_FAILURE() << "not a log line: " << line;
                continue;
            }
            out.push_back(message);
        }
        return out;
    }

    static bool parseLine(const std::string& line, std::string* message) {
        const size_t space = line.find(' ');
        if (space == std::string::npos || line.size() < space + 3) return false;
        const std::string tag = line.substr(0, space);
        const char priority = line[space + 1];
        if (std::string("VDIWEF").find(priority) == std::string::npos) return false;
        int month, day, hour, minute, second, pid, tid, consumed = 0;
        const std::string rest = line.substr(space + 2);
        if (sscanf(rest.c_str(), " %2d-%2d %2d:%2d:%2d %d %d %n", &month, &day, &hour, &minute,
                   &second, &pid, &tid, &consumed) != 7 ||
            consumed == 0 || pid != getpid()) {
            return false;
        }
        *message = tag + " " + priority + " " + rest.substr(static_cast<size_t>(consumed));
        return true;
    }

    FILE* mFile;
    LogSink mSink;
};

TEST_F(HostLogSink, WritesLiblogsFormatOneLineEach) {
    mSink.write(I, "vsim-service", "serving \"vsim\"", 0);
    mSink.write(E, "IVSIMService", "Permission Denial", 0);
    mSink.write(E, "IVSIMService", "Permission Denial", 0);  // not collapsed unless asked
    mSink.write(D, NULL, "no tag", 0);
    EXPECT_EQ((std::vector<std::string>{"vsim-service I serving \"vsim\"",
                                        "IVSIMService E Permission Denial",
                                        "IVSIMService E Permission Denial", " D no tag"}),
              messages());
}

TEST_F(HostLogSink, RunsOfIdenticalLinesCollapseIntoACount) {
    mSink.setCollapse(true);
    mSink.write(E, "T", "refused", 0);
    mSink.write(E, "T", "refused", 1);
    mSink.write(E, "T", "refused", 2);
    mSink.write(W, "T", "refused", 3);  // another priority
    mSink.write(W, "U", "refused", 4);  // another tag
    mSink.write(W, "U", "refused", 5);
    mSink.write(W, "U", "refused again", 6);
    mSink.write(W, "U", "refused", 7);
    mSink.flush();
    mSink.flush();  // nothing left to count
    EXPECT_EQ((std::vector<std::string>{"T E refused", "T E ... 2 identical lines", "T W refused",
                                        "U W refused", "U W ... 1 identical line",
                                        "U W refused again", "U W refused"}),
              messages());
}

TEST_F(HostLogSink, TenThousandIdenticalLinesCostACount) {
    mSink.setCollapse(true);
    const std::string line = "Permission Denial: can't use the VSIM Service uid=1000 pid=4242";
    for (int i = 0; i < 10000; ++i) mSink.write(E, "IVSIMService", line.c_str(), 0);
    EXPECT_TRUE(mSink.pending());
    mSink.write(I, "vsim-service", "stopped", 0);
    EXPECT_FALSE(mSink.pending());
    const std::string all = output();
    EXPECT_LT(all.size(), 512u) << all;
    EXPECT_EQ((std::vector<std::string>{"IVSIMService E " + line,
                                        "IVSIMService E ... 9999 identical lines",
                                        "vsim-service I stopped"}),
              messages());
}

TEST_F(HostLogSink, AFloodThatGoesOnIsCountedEveryFewSeconds) {
    mSink.setCollapse(true);
    // 10,000 lines over 20 s: the first, then a count each time one has waited its bound.
    for (int64_t i = 0; i < 10000; ++i) mSink.write(E, "T", "flood", i * 2);
    mSink.flush();
    const std::vector<std::string> lines = messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), 2 + 20000 / LogSink::kSummaryMillis);
    EXPECT_EQ("T E flood", lines[0]);
    uint64_t counted = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        unsigned long long n = 0;
        ASSERT_EQ(1, sscanf(lines[i].c_str(), "T E ... %llu identical line", &n)) << lines[i];
        counted += n;
    }
    EXPECT_EQ(9999u, counted);
    EXPECT_LT(output().size(), 1024u);
}

TEST_F(HostLogSink, ACountWaitsAtMostItsBound) {
    mSink.setCollapse(true);
    EXPECT_EQ(-1, mSink.flushDue(0));
    mSink.write(E, "T", "once more", 100);
    mSink.write(E, "T", "once more", 200);
    EXPECT_EQ(200 + LogSink::kSummaryMillis, mSink.flushDue(300));
    EXPECT_EQ(1u, messages().size());
    EXPECT_EQ(-1, mSink.flushDue(200 + LogSink::kSummaryMillis));
    EXPECT_EQ((std::vector<std::string>{"T E once more", "T E ... 1 identical line"}), messages());
    // The run goes on after its count: further repeats are counted again.
    mSink.write(E, "T", "once more", 6000);
    mSink.flush();
    EXPECT_EQ(3u, messages().size());
}

// The process's own logger, which libbinder_host installed when it loaded, on this process's
// stderr.
class HostLogProcess : public ::testing::Test {
protected:
    HostLogProcess() {
        char path[] = "/tmp/vsim-log-test-XXXXXX";
        mFd = mkstemp(path);
        unlink(path);
        fflush(stderr);
        mSavedStderr = dup(2);
        dup2(mFd, 2);
    }
    ~HostLogProcess() override {
        host::setLogRepeatsCollapsed(false);
        host::setLogFilter("");
        restore();
        close(mFd);
    }

    void restore() {
        if (mSavedStderr < 0) return;
        EXPECT_TRUE(host::flushLog());
        fflush(stderr);
        dup2(mSavedStderr, 2);
        close(mSavedStderr);
        mSavedStderr = -1;
    }

    std::string logged() {
        restore();
        return test::contentsOf(mFd);
    }

    int mFd;
    int mSavedStderr;
};

TEST_F(HostLogProcess, TheFilterDecidesWhatReachesStderr) {
    ASSERT_EQ(NO_ERROR, host::setLogFilter("*:s Probe:d"));
    // liblog hands on debug lines only when told that someone shows them.
    EXPECT_TRUE(__android_log_is_loggable(D, "Probe", V));
    __android_log_print(D, "Probe", "debug %d", 1);
    __android_log_print(V, "Probe", "verbose");
    __android_log_print(E, "Other", "hidden");
    EXPECT_EQ(BAD_VALUE, host::setLogFilter("Probe:x"));  // and the filter stays
    __android_log_print(I, "Probe", "info");
    ASSERT_EQ(NO_ERROR, host::setLogFilter(""));
    __android_log_print(D, "Probe", "not shown by default");
    __android_log_print(I, "Probe", "shown by default");
    const std::string log = logged();
    EXPECT_NE(std::string::npos, log.find("Probe D ")) << log;
    EXPECT_NE(std::string::npos, log.find(" debug 1\n")) << log;
    EXPECT_NE(std::string::npos, log.find(" info\n")) << log;
    EXPECT_NE(std::string::npos, log.find(" shown by default\n")) << log;
    for (const char* absent : {"verbose", "hidden", "not shown"}) {
        EXPECT_EQ(std::string::npos, log.find(absent)) << absent << "\n" << log;
    }
}

TEST_F(HostLogProcess, CollapsingIsTheProgramsChoice) {
    host::setLogRepeatsCollapsed(true);
    for (int i = 0; i < 1000; ++i) __android_log_print(E, "Probe", "again");
    __android_log_print(I, "Probe", "done");
    host::setLogRepeatsCollapsed(false);
    for (int i = 0; i < 2; ++i) __android_log_print(E, "Probe", "twice");
    const std::string log = logged();
    EXPECT_NE(std::string::npos, log.find(" again\n")) << log;
    EXPECT_NE(std::string::npos, log.find("Probe E ")) << log;
    EXPECT_NE(std::string::npos, log.find(" ... 999 identical lines\n")) << log;
    EXPECT_LT(log.size(), 1024u) << log;
    EXPECT_NE(log.find(" twice\n"), log.rfind(" twice\n")) << log;
}

}  // namespace
}  // namespace host
}  // namespace android
