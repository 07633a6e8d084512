// The host's log: logcat's filter spec, the line format of Debian liblog, runs of identical
// lines collapsed into a count, lines of one kind limited, and the queue and thread that write
// them out without making the logging thread wait. One file for the log's five parts, each a
// suite of its own, since their cases go through the same chain and share its fixtures.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android/log.h>
#include <binder/HostBinder.h>
#include <gtest/gtest.h>

#include "host/base/log/LogFilter.h"
#include "host/base/log/LogLimiter.h"
#include "host/base/log/LogSink.h"
#include "host/base/log/LogWriter.h"
#include "support/ChildProcess.h"
#include "support/Clock.h"
#include "support/Deadline.h"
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

// "TAG P MESSAGE" of a line in Debian liblog's stderr format, "TAG P MM-DD HH:MM:SS PID TID
// MESSAGE", written by process |pid|.
bool parseLine(const std::string& line, std::string* message, pid_t pid = getpid()) {
    const size_t space = line.find(' ');
    if (space == std::string::npos || line.size() < space + 3) return false;
    const std::string tag = line.substr(0, space);
    const char priority = line[space + 1];
    if (std::string("VDIWEF").find(priority) == std::string::npos) return false;
    int month, day, hour, minute, second, linePid, tid, consumed = 0;
    const std::string rest = line.substr(space + 2);
    if (sscanf(rest.c_str(), " %2d-%2d %2d:%2d:%2d %d %d %n", &month, &day, &hour, &minute, &second,
               &linePid, &tid, &consumed) != 7 ||
        consumed == 0 || linePid != pid) {
        return false;
    }
    *message = tag + " " + priority + " " + rest.substr(static_cast<size_t>(consumed));
    return true;
}

// "TAG P MESSAGE" of every line of |all|, each of which must be a whole log line of |pid|.
std::vector<std::string> messagesOf(const std::string& all, pid_t pid = getpid()) {
    std::vector<std::string> out;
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
        if (!parseLine(line, &message, pid)) {
            ADD_FAILURE() << "not a log line: " << line;
            continue;
        }
        out.push_back(message);
    }
    return out;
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

    std::vector<std::string> messages() { return messagesOf(output()); }

    FILE* mFile;
    LogSink mSink;
};

TEST_F(HostLogSink, WritesLiblogsFormatOneLineEach) {
    mSink.write(I, "vsim-service", "serving \"vsim\"", 0);
    mSink.write(E, "IVSIMService", "Permission Denial", 0);
    mSink.write(E, "IVSIMService", "Permission Denial", 0);  // not collapsed unless asked
    mSink.write(D, NULL, "no tag", 0);
    // What a caller chose (a name) stays inside its line: no forged line, no terminal codes.
    mSink.write(I, "vsim-servicemanager", "add \"vsim\"\nvsim-servicemanager I add \x1b[2J", 0);
    mSink.write(W, "T\tab", "\x7f\x01", 0);
    EXPECT_EQ((std::vector<std::string>{
                      "vsim-service I serving \"vsim\"", "IVSIMService E Permission Denial",
                      "IVSIMService E Permission Denial", " D no tag",
                      "vsim-servicemanager I add \"vsim\"\\x0avsim-servicemanager I add \\x1b[2J",
                      "T\\x09ab W \\x7f\\x01"}),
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

TEST(HostLogLimiter, NumbersAreMaskedIntoOneKind) {
    const struct {
        const char* message;
        const char* masked;
    } cases[] = {
            {"Permission Denial: can't use the VSIM Service uid=1000 pid=5",
             "Permission Denial: can't use the VSIM Service uid=# pid=#"},
            {"Permission Denial: can't use the VSIM Service uid=1001 pid=0",
             "Permission Denial: can't use the VSIM Service uid=# pid=#"},
            {"\"vsim\": transaction of 1040384 bytes from uid 65534 pid 77 refused: the limit is "
             "1040304",
             "\"vsim\": transaction of # bytes from uid # pid # refused: the limit is #"},
            {"no numbers", "no numbers"},
            {"", ""},
            {"42", "#"},
            {"-1 at 0x7f3a", "-# at #"},
            {"v1.2.3", "v#.#.#"},
            {"SIM info invalid: 0000abcd", "SIM info invalid: #"},
            {"SIM info invalid: 00000003", "SIM info invalid: #"},
            {"sim add size is illegal: size: 12 40 48 52",
             "sim add size is illegal: size: # # # #"},
            // Words that are no numbers stay, and so do their letters.
            {"bad cafe ffffffff", "bad cafe ffffffff"},
            {"Binder_1A and x86_64", "Binder_#A and x#_#"},
            {"12abc 1g", "# #g"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.masked, LogLimiter::mask(c.message)) << c.message;
}

struct Logged {
    int64_t at;
    int priority;
    const char* tag;
    std::string message;
};

// What a limiter hands on, as "TAG P MESSAGE".
class LimiterOutput {
public:
    LimiterOutput()
        : mLimiter([this](int priority, const char* tag, const char* message) {
              static const char kLetters[] = "XXVDIWEF";
              mLines.push_back(std::string(tag) + " " + kLetters[priority] + " " + message);
          }) {}

    LogLimiter mLimiter;
    std::vector<std::string> mLines;
};

std::string refusal(int uid, int pid) {
    return "Permission Denial: can't use the VSIM Service uid=" + std::to_string(uid) +
           " pid=" + std::to_string(pid);
}

TEST(HostLogLimiter, TheFirstFewOfAKindPassAndTheRestAreOneCountASecond) {
    struct Case {
        const char* what;
        std::vector<Logged> logged;
        int64_t flushAt;  // flushDue() then; -1 for flush()
        std::vector<std::string> out;
    };
    std::vector<Logged> alternating;  // a synchronous call (its pid), then a one-way one (pid 0)
    for (int i = 0; i < 100; ++i) {
        alternating.push_back({i, E, "IVSIMService", refusal(1000 + i % 4, i % 2 ? 4242 : 0)});
    }
    std::vector<std::string> firstFive;
    for (int i = 0; i < LogLimiter::kBurst; ++i) {
        firstFive.push_back("IVSIMService E " + alternating[i].message);
    }
    std::vector<std::string> alternatingOut = firstFive;
    alternatingOut.push_back(
            "IVSIMService E ... 95 similar lines: Permission Denial: can't use the VSIM Service "
            "uid=# pid=#");

    std::vector<Logged> twoSeconds = alternating;
    for (int i = 0; i < 7; ++i) twoSeconds.push_back({1500 + i, E, "IVSIMService", refusal(1, i)});
    std::vector<std::string> twoSecondsOut = alternatingOut;
    for (int i = 0; i < LogLimiter::kBurst; ++i) {
        twoSecondsOut.push_back("IVSIMService E " + refusal(1, i));
    }
    twoSecondsOut.push_back(
            "IVSIMService E ... 2 similar lines: Permission Denial: can't use the VSIM Service "
            "uid=# pid=#");

    const Case cases[] = {
            {"a flood of refusals from changing uids and pids", alternating, 1000, alternatingOut},
            {"the count waits for the second to end", alternating, 999, firstFive},
            {"a second flood a second later: its own window, its own count", twoSeconds, -1,
             twoSecondsOut},
            {"one over",
             {{0, E, "T", "a 1"},
              {1, E, "T", "a 2"},
              {2, E, "T", "a 3"},
              {3, E, "T", "a 4"},
              {4, E, "T", "a 5"},
              {5, E, "T", "a 6"}},
             1000,
             {"T E a 1", "T E a 2", "T E a 3", "T E a 4", "T E a 5",
              "T E ... 1 similar line: a #"}},
            {"no more than the few: no count",
             {{0, E, "T", "a 1"}, {1, E, "T", "a 2"}, {2, E, "T", "a 3"}},
             -1,
             {"T E a 1", "T E a 2", "T E a 3"}},
            {"identical lines are one kind too",
             {{0, W, "T", "same"},
              {1, W, "T", "same"},
              {2, W, "T", "same"},
              {3, W, "T", "same"},
              {4, W, "T", "same"},
              {5, W, "T", "same"},
              {6, W, "T", "same"}},
             -1,
             {"T W same", "T W same", "T W same", "T W same", "T W same",
              "T W ... 2 similar lines: same"}},
            {"another tag, another priority or other words are other kinds",
             {{0, E, "T", "x 1"},
              {0, E, "T", "x 2"},
              {0, E, "T", "x 3"},
              {0, E, "T", "x 4"},
              {0, E, "T", "x 5"},
              {0, E, "U", "x 6"},
              {0, W, "T", "x 7"},
              {0, E, "T", "y 8"},
              {0, E, "T", "x 9"}},
             -1,
             {"T E x 1", "T E x 2", "T E x 3", "T E x 4", "T E x 5", "U E x 6", "T W x 7",
              "T E y 8", "T E ... 1 similar line: x #"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LimiterOutput o;
        for (const Logged& l : c.logged) {
            o.mLimiter.write(l.priority, l.tag, l.message.c_str(), l.at);
        }
        if (c.flushAt < 0) {
            o.mLimiter.flush();
            EXPECT_FALSE(o.mLimiter.pending());
        } else {
            o.mLimiter.flushDue(c.flushAt);
        }
        EXPECT_EQ(c.out, o.mLines);
    }
}

TEST(HostLogLimiter, FlushDueSaysWhenTheNextWindowEndsAndForgetsEndedOnes) {
    LimiterOutput o;
    EXPECT_EQ(-1, o.mLimiter.flushDue(0));
    EXPECT_FALSE(o.mLimiter.pending());
    for (int i = 0; i < 8; ++i) o.mLimiter.write(E, "T", ("a " + std::to_string(i)).c_str(), 100);
    o.mLimiter.write(E, "T", "b", 400);
    EXPECT_EQ(100 + LogLimiter::kWindowMillis, o.mLimiter.flushDue(500));
    EXPECT_EQ(6u, o.mLines.size());
    EXPECT_EQ(400 + LogLimiter::kWindowMillis,
              o.mLimiter.flushDue(100 + LogLimiter::kWindowMillis));
    ASSERT_EQ(7u, o.mLines.size());
    EXPECT_EQ("T E ... 3 similar lines: a #", o.mLines[6]);
    EXPECT_EQ(-1, o.mLimiter.flushDue(400 + LogLimiter::kWindowMillis));
    EXPECT_FALSE(o.mLimiter.pending());
    // Forgotten: the kind starts again with its few.
    for (int i = 0; i < 5; ++i) o.mLimiter.write(E, "T", "a 9", 3000);
    EXPECT_EQ(12u, o.mLines.size());
}

TEST(HostLogLimiter, KindsBeyondTheTableAreCountedTogether) {
    LimiterOutput o;
    std::string letters = "aa";
    auto nextKind = [&letters] {
        if (++letters[1] > 'z') {
            letters[1] = 'a';
            ++letters[0];
        }
        return "kind " + letters;
    };
    for (size_t i = 0; i < LogLimiter::kMaxKinds; ++i)
        o.mLimiter.write(E, "T", nextKind().c_str(), 0);
    EXPECT_EQ(LogLimiter::kMaxKinds, o.mLines.size());
    for (int i = 0; i < 10; ++i) o.mLimiter.write(W, "U", nextKind().c_str(), 10);
    EXPECT_EQ(LogLimiter::kMaxKinds, o.mLines.size());
    o.mLimiter.flushDue(10 + LogLimiter::kWindowMillis);
    ASSERT_EQ(LogLimiter::kMaxKinds + 1, o.mLines.size());
    EXPECT_EQ("U W ... 10 lines of other kinds", o.mLines.back());
    // The table emptied with the window: new kinds are followed again.
    o.mLimiter.write(E, "T", "fresh", 2000);
    EXPECT_EQ("T E fresh", o.mLines.back());
}

// The read end of a pipe of one page, read by a thread of its own at the pace it is set to.
class SlowPipe {
public:
    enum Pace { kStopped, k512BytesASecond, kFull };

    SlowPipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << strerror(errno);
            return;
        }
        mRead = fds[0];
        mWrite = fds[1];
        fcntl(mWrite, F_SETPIPE_SZ, 4096);
        fcntl(mRead, F_SETFL, O_NONBLOCK);
        mThread = std::thread([this] { readAll(); });
    }
    ~SlowPipe() {
        mPace = kFull;
        mEnd = true;
        mThread.join();
        close(mRead);
        if (mWrite >= 0) close(mWrite);
    }

    int writeFd() const { return mWrite; }
    void setPace(Pace pace) { mPace = pace; }

    // Waits (bounded) until what was read holds |text|.
    bool readUpTo(const std::string& text) {
        return test::eventually([&] { return taken().find(text) != std::string::npos; }, 10000, 5);
    }

    // What was read so far.
    std::string taken() {
        std::lock_guard<std::mutex> guard(mLock);
        return mTaken;
    }

private:
    void readAll() {
        char buf[65536];
        for (;;) {
            const Pace pace = mPace;
            if (pace == kStopped) {
                usleep(10000);
                continue;
            }
            // 512 B/s: 64 bytes every 125 ms.
            const size_t want = pace == kFull ? sizeof(buf) : 64;
            const ssize_t n = read(mRead, buf, want);
            if (n > 0) {
                std::lock_guard<std::mutex> guard(mLock);
                mTaken.append(buf, static_cast<size_t>(n));
            }
            if (pace != kFull) {
                usleep(125000);
            } else if (n <= 0) {
                if (mEnd) return;
                usleep(1000);
            }
        }
    }

    int mRead = -1;
    int mWrite = -1;
    std::atomic<Pace> mPace{kStopped};
    std::atomic<bool> mEnd{false};
    std::mutex mLock;
    std::string mTaken;
    std::thread mThread;
};

// Runs |body| on a thread of its own; false when it has not returned within |boundMs|, in which
// case |unblock| is called before waiting for it again, so that a failure does not hang.
bool returnsWithin(int64_t boundMs, const std::function<void()>& body,
                   const std::function<void()>& unblock) {
    std::future<void> done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::milliseconds(boundMs)) == std::future_status::ready) return true;
    unblock();
    done.wait();
    return false;
}

// The lines numbered "line N" of |messages| in order, and the counts of dropped lines.
struct Tally {
    std::vector<int> numbers;
    uint64_t dropped = 0;
    int droppedLines = 0;
};
Tally tally(const std::vector<std::string>& messages) {
    Tally t;
    for (const std::string& m : messages) {
        int n;
        unsigned long long d;
        if (sscanf(m.c_str(), "%*s %*c line %d ", &n) == 1) {
            t.numbers.push_back(n);
        } else if (sscanf(m.c_str(), "HostBinder W %llu line", &d) == 1 &&
                   m.find(" dropped: ") != std::string::npos) {
            t.dropped += d;
            ++t.droppedLines;
        }
    }
    return t;
}

// Numbered lines with a tail, the lot far more than the queue and the pipe hold.
std::string numberedLine(int n, size_t size) {
    std::string line;
    formatLogLine(I, "Flood", ("line " + std::to_string(n) + " ").c_str(), &line);
    line.pop_back();
    line.append(size > line.size() ? size - line.size() - 1 : 0, 'x');
    line.push_back('\n');
    return line;
}

TEST(HostLogWriter, AThreadThatLogsNeverWaitsForAStderrReadSlowlyOrNotAtAll) {
    const struct {
        const char* what;
        SlowPipe::Pace pace;
    } cases[] = {{"never read", SlowPipe::kStopped},
                 {"read at 512 B/s", SlowPipe::k512BytesASecond}};
    const int kLines = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SlowPipe pipe;
        pipe.setPace(c.pace);
        LogWriter writer(pipe.writeFd());
        EXPECT_TRUE(returnsWithin(
                30000,
                [&] {
                    for (int i = 0; i < kLines; ++i) writer.push(numberedLine(i, 200));
                },
                [&] { pipe.setPace(SlowPipe::kFull); }));
        EXPECT_GT(writer.dropped(), 0u);
        // Room again: the lines queued, then the count.
        pipe.setPace(SlowPipe::kFull);
        EXPECT_TRUE(writer.flush());
        writer.push(numberedLine(kLines, 200));
        EXPECT_TRUE(writer.flush());
        ASSERT_TRUE(pipe.readUpTo(" line " + std::to_string(kLines) + " "));
        const Tally t = tally(messagesOf(pipe.taken()));
        ASSERT_FALSE(t.numbers.empty());
        for (size_t i = 1; i < t.numbers.size(); ++i) ASSERT_LT(t.numbers[i - 1], t.numbers[i]);
        EXPECT_EQ(kLines, t.numbers.back());  // a line after the drops gets through
        EXPECT_EQ(static_cast<uint64_t>(kLines + 1), t.numbers.size() + t.dropped);
        EXPECT_EQ(writer.dropped(), t.dropped);
        EXPECT_GE(t.droppedLines, 1);
        // What came out before the count is at most what the writer held (a queue taken whole),
        // the queue, and the pipe, with what the slow reader took meanwhile.
        EXPECT_LE(t.numbers.size() * 200, 2 * LogWriter::kCapacity + 8192) << t.numbers.size();
    }
}

TEST(HostLogWriter, ALineThatMustBeWrittenIsQueuedEvenWhenFullAfterTheCount) {
    SlowPipe pipe;
    LogWriter writer(pipe.writeFd(), 8192);
    // The writer's thread may start late and take a count with its first batch; once it is
    // stuck on the stopped pipe (the flush gives up), the lines after fill the queue and drop.
    for (int i = 0; i < 200; ++i) writer.push(numberedLine(i, 200));
    EXPECT_FALSE(writer.flush(100));
    for (int i = 200; i < 400; ++i) writer.push(numberedLine(i, 200));
    std::string last;
    formatLogLine(F, "Parcel", "the last words", &last);
    writer.push(last, true);
    pipe.setPace(SlowPipe::kFull);
    EXPECT_TRUE(writer.flush());
    ASSERT_TRUE(pipe.readUpTo("the last words\n"));
    const std::vector<std::string> messages = messagesOf(pipe.taken());
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ("Parcel F the last words", messages.back());
    EXPECT_NE(std::string::npos, messages[messages.size() - 2].find(" dropped: "))
            << messages[messages.size() - 2];
    EXPECT_EQ(400u, tally(messages).numbers.size() + tally(messages).dropped);
}

TEST(HostLogWriter, FlushGivesUpOnAStderrThatTakesNothing) {
    SlowPipe pipe;
    LogWriter writer(pipe.writeFd());
    for (int i = 0; i < 100; ++i) writer.push(numberedLine(i, 200));
    bool flushed = true;
    EXPECT_TRUE(returnsWithin(
            30000, [&] { flushed = writer.flush(100); }, [&] { pipe.setPace(SlowPipe::kFull); }));
    EXPECT_FALSE(flushed);
    pipe.setPace(SlowPipe::kFull);
    EXPECT_TRUE(writer.flush());
    ASSERT_TRUE(pipe.readUpTo(" line 99 "));
    EXPECT_EQ(100u, tally(messagesOf(pipe.taken())).numbers.size());
}

TEST(HostLogWriter, SynchronousWritesBeforeReturning) {
    char path[] = "/tmp/vsim-log-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    {
        LogWriter writer(fd);
        writer.setSynchronous();
        for (int i = 0; i < 3; ++i) {
            writer.push(numberedLine(i, 100));
            EXPECT_EQ(static_cast<size_t>(i + 1),
                      tally(messagesOf(test::contentsOf(fd))).numbers.size());
        }
    }
    close(fd);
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
    // What a tool asks before it points at a line: the filter's answer, tag by tag.
    EXPECT_TRUE(host::logShows("Probe", D));
    EXPECT_FALSE(host::logShows("Probe", V));
    EXPECT_FALSE(host::logShows("Other", E));
    __android_log_print(D, "Probe", "debug %d", 1);
    __android_log_print(V, "Probe", "verbose");
    __android_log_print(E, "Other", "hidden");
    EXPECT_EQ(BAD_VALUE, host::setLogFilter("Probe:x"));  // and the filter stays
    __android_log_print(I, "Probe", "info");
    ASSERT_EQ(NO_ERROR, host::setLogFilter(""));
    EXPECT_TRUE(host::logShows("Other", E));
    EXPECT_FALSE(host::logShows("Other", D));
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

// Both library refusals of a flood alternating a synchronous call (with its pid) and a one-way
// call (pid 0), from uids that change: one kind, its first few lines, then a count.
TEST_F(HostLogProcess, RefusalsOfChangingCallersAreOneKind) {
    const int kRefusals = 100;
    for (int i = 0; i < kRefusals; ++i) {
        __android_log_print(E, "IVSIMService",
                            "Permission Denial: can't use the VSIM Service uid=%d pid=%d",
                            1000 + i % 4, i % 2 ? 4242 : 0);
    }
    const std::vector<std::string> messages = messagesOf(logged());
    std::vector<std::string> passed;
    unsigned long long counted = 0;
    int counts = 0;
    for (const std::string& m : messages) {
        unsigned long long n;
        if (m.find("IVSIMService E Permission Denial") == 0) {
            passed.push_back(m);
        } else if (sscanf(m.c_str(), "IVSIMService E ... %llu similar line", &n) == 1) {
            EXPECT_EQ("IVSIMService E ... " + std::to_string(n) +
                              " similar lines: Permission Denial: can't use the VSIM Service "
                              "uid=# pid=#",
                      m);
            counted += n;
            ++counts;
        }
    }
    // Every refusal shows or is counted. Unless this thread was held up for a second, that is
    // the first few and one count of the rest.
    EXPECT_EQ(static_cast<unsigned long long>(kRefusals), passed.size() + counted);
    ASSERT_GE(passed.size(), static_cast<size_t>(LogLimiter::kBurst));
    EXPECT_LE(passed.size(), static_cast<size_t>(LogLimiter::kBurst * (counts + 1)));
    EXPECT_GE(counts, 1);
    for (int i = 0; i < LogLimiter::kBurst; ++i) {
        EXPECT_EQ("IVSIMService E Permission Denial: can't use the VSIM Service uid=" +
                          std::to_string(1000 + i % 4) + " pid=" + (i % 2 ? "4242" : "0"),
                  passed[i]);
    }
}

// A child of fork() has no writer thread: it writes its lines itself, so that they are out even
// when it ends with _exit() or is killed right after; what its parent queued before the fork is
// its parent's to write.
TEST_F(HostLogProcess, AForkedChildWritesItsOwnLines) {
    const struct {
        const char* what;
        bool killed;
    } cases[] = {{"ends with _exit()", false}, {"is killed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        __android_log_print(I, "Probe", "the parent's line %s", c.what);
        const pid_t child = test::startChild([&] {
            __android_log_print(I, "Probe", "the child's first line %s", c.what);
            __android_log_print(W, "Probe", "the child's second line %s", c.what);
            if (c.killed) raise(SIGKILL);
            return 0;
        });
        ASSERT_GT(child, 0);
        EXPECT_EQ(c.killed ? -1 : 0, test::waitChild(child));
    }
    const std::string log = logged();
    for (const auto& c : cases) {
        for (const char* line :
             {"the parent's line ", "the child's first line ", "the child's second line "}) {
            const std::string whole = std::string(line) + c.what + "\n";
            EXPECT_NE(std::string::npos, log.find(whole)) << whole << log;
            EXPECT_EQ(log.find(whole), log.rfind(whole)) << whole << log;
        }
    }
}

// stderr, for as long as an instance lives, is |fd|; the log is flushed before it goes back.
class StderrTo {
public:
    explicit StderrTo(int fd) {
        fflush(stderr);
        mSaved = dup(2);
        dup2(fd, 2);
    }
    ~StderrTo() { restore(); }

    void restore() {
        if (mSaved < 0) return;
        EXPECT_TRUE(host::flushLog());
        fflush(stderr);
        dup2(mSaved, 2);
        close(mSaved);
        mSaved = -1;
    }

private:
    int mSaved;
};

// The letters of |n| from "aa": a part of a message that its kind keeps.
std::string lettersOf(int n) {
    return std::string(1, static_cast<char>('a' + n / 26 % 26)) + static_cast<char>('a' + n % 26);
}

// A thread that logs (a Binder thread refusing calls, say) through liblog's own path, with a
// stderr that nobody reads or that is read at 512 B/s: it returns, the lines it logged are on
// stderr or counted as dropped, and the count comes once stderr takes lines again.
TEST(HostLogStderr, AThreadThatLogsNeverWaitsForStderr) {
    const struct {
        const char* what;
        SlowPipe::Pace pace;
    } cases[] = {{"never read", SlowPipe::kStopped},
                 {"read at 512 B/s", SlowPipe::k512BytesASecond}};
    // Of kinds that the limit lets through whole, and far more than the queue holds.
    const int kKinds = 200;
    const int kLines = kKinds * LogLimiter::kBurst;
    const std::string tail(850, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(host::flushLog());  // and the limit forgets earlier kinds
        SlowPipe pipe;
        pipe.setPace(c.pace);
        StderrTo redirect(pipe.writeFd());
        int64_t elapsedUs = 0;
        EXPECT_TRUE(returnsWithin(
                30000,
                [&] {
                    const auto start = std::chrono::steady_clock::now();
                    for (int i = 0; i < kLines; ++i) {
                        __android_log_print(I, "Flood", "line %d %s %s", i,
                                            lettersOf(i % kKinds).c_str(), tail.c_str());
                    }
                    elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
                },
                [&] { pipe.setPace(SlowPipe::kFull); }));
        printf("[ figures  ] stderr %s: %d lines of %zu bytes logged in %.1f ms, %.2f us a line\n",
               c.what, kLines, tail.size() + 60, elapsedUs / 1000.0,
               static_cast<double>(elapsedUs) / kLines);
        pipe.setPace(SlowPipe::kFull);
        EXPECT_TRUE(host::flushLog());  // room again
        __android_log_print(I, "Flood", "line %d the end", kLines);
        redirect.restore();
        ASSERT_TRUE(pipe.readUpTo(" line " + std::to_string(kLines) + " the end\n"));
        const Tally t = tally(messagesOf(pipe.taken()));
        for (size_t i = 1; i < t.numbers.size(); ++i) ASSERT_LT(t.numbers[i - 1], t.numbers[i]);
        EXPECT_EQ(static_cast<uint64_t>(kLines + 1), t.numbers.size() + t.dropped);
        EXPECT_GE(t.droppedLines, 1);
    }
}

// The last words of a process that aborts are on stderr before it dies, after the lines it
// logged before them. The death test runs in a process started anew, as a program does, with
// the log's thread.
TEST(HostLogDeathTest, AFatalLineIsOutBeforeTheProcessAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        void (*die)();
    } cases[] = {
            {"LOG_ALWAYS_FATAL",
             [] {
                 for (int i = 0; i < 20; ++i) __android_log_print(I, "Probe", "words %d", i);
                 __android_log_assert("cond", "Probe", "the last %s", "words");
             }},
            {"a fatal line, then abort()",
             [] {
                 for (int i = 0; i < 20; ++i) __android_log_print(I, "Probe", "words %d", i);
                 __android_log_print(F, "Probe", "the last %s", "words");
                 abort();
             }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.die(), "Probe I [^\n]* words 4\n.*Probe F [^\n]* the last words\n");
    }
}

// ANDROID_LOG_TAGS is read when the stand-in loads, so each case runs in a process started anew
// with one that is no spec. Its warning waits for the first line, a flush or exit: a program
// that replaces the filter spec before then, as vsim -q does, never shows it.
TEST(HostLogDeathTest, AnInvalidSpecIsWarnedAboutUnlessReplacedFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const saved = getenv("ANDROID_LOG_TAGS");
    const std::string savedSpec = saved != NULL ? saved : "";
    ASSERT_EQ(0, setenv("ANDROID_LOG_TAGS", "*:x", 1));
    const std::string warning =
            "HostBinder W [^\n]* ANDROID_LOG_TAGS=\"\\*:x\" is not a filter spec [^\n]*\n";
    const std::string first = "Probe I [^\n]* first\n";
    const struct {
        const char* what;
        void (*run)();
        std::string stderrMatches;  // the whole of it
    } cases[] = {
            {"replaced before any line",
             [] {
                 host::setLogFilter("*:s Probe:i");
                 __android_log_print(I, "Probe", "first");
                 exit(0);
             },
             "^" + first + "$"},
            {"kept",
             [] {
                 __android_log_print(I, "Probe", "first");
                 exit(0);
             },
             "^" + warning + first + "$"},
            {"replaced after the first line",
             [] {
                 __android_log_print(I, "Probe", "first");
                 host::setLogFilter("*:i");
                 __android_log_print(I, "Probe", "second");
                 exit(0);
             },
             "^" + warning + first + "Probe I [^\n]* second\n$"},
            {"replaced by what is no spec either",
             [] {
                 if (host::setLogFilter("Probe:x") != BAD_VALUE) abort();
                 __android_log_print(I, "Probe", "first");
                 exit(0);
             },
             "^" + warning + first + "$"},
            {"kept, and nothing logged", [] { exit(0); }, "^" + warning + "$"},
            {"kept, and the log flushed before a message of the program's own",
             [] {
                 host::flushLog();
                 fputs("own message\n", stderr);
                 host::setLogFilter("*:i");
                 exit(0);
             },
             "^" + warning + "own message\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(0), c.stderrMatches);
    }
    if (saved != NULL) {
        setenv("ANDROID_LOG_TAGS", savedSpec.c_str(), 1);
    } else {
        unsetenv("ANDROID_LOG_TAGS");
    }
}

TEST(HostLogFigures, TheWritersPaceAndTheLogOfAFloodOfRefusals) {
    // Lines a second that the writer puts out to /dev/null.
    {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(null, 0);
        // In rounds that the queue holds, so that none is dropped.
        const int kRounds = 200, kPerRound = 1000;
        const std::string line = numberedLine(1, 120);
        LogWriter writer(null);
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r) {
            for (int i = 0; i < kPerRound; ++i) writer.push(line);
            ASSERT_TRUE(writer.flush());
        }
        const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(0u, writer.dropped());
        printf("[ figures  ] writer to /dev/null: %.0f lines of 120 bytes a second\n",
               kRounds * kPerRound / s);
        close(null);
    }
    // What a refusal costs the thread that logs it, as fast as it can, onto /dev/null and onto a
    // stderr that nobody reads.
    for (bool blocked : {false, true}) {
        SlowPipe pipe;
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(null, 0);
        ASSERT_TRUE(host::flushLog());
        StderrTo redirect(blocked ? pipe.writeFd() : null);
        const int kLines = 200000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kLines; ++i) {
            __android_log_print(E, "IVSIMService",
                                "Permission Denial: can't use the VSIM Service uid=%d pid=%d",
                                10000 + i % 4, i % 2 ? i : 0);
        }
        const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        printf("[ figures  ] refusals through liblog onto %s: %.0f lines a second, %.2f us a "
               "line\n",
               blocked ? "a stderr never read" : "/dev/null", kLines / s, s * 1e6 / kLines);
        pipe.setPace(SlowPipe::kFull);
        redirect.restore();
        close(null);
    }
    // Refusals alternating pids and uids, and frames refused for their varying sizes, at about
    // 100,000 lines a second, into a file.
    {
        char path[] = "/tmp/vsim-log-test-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        unlink(path);
        ASSERT_TRUE(host::flushLog());
        StderrTo redirect(fd);
        const int64_t kMillis = 2000;
        const int kPerSlice = 1000;  // every 10 ms
        int64_t lines = 0;
        const int64_t start = test::monotonicMs();
        for (int64_t slice = 0; test::monotonicMs() - start < kMillis; ++slice) {
            for (int i = 0; i < kPerSlice; ++i, ++lines) {
                if (lines % 3 == 2) {
                    __android_log_print(E, "HostBinder",
                                        "\"vsim\": transaction of %d bytes from uid %d pid %d "
                                        "refused: the limit is 1040304",
                                        1040305 + static_cast<int>(lines % 5000),
                                        10000 + static_cast<int>(lines % 4),
                                        static_cast<int>(lines % 30000));
                } else {
                    __android_log_print(E, "IVSIMService",
                                        "Permission Denial: can't use the VSIM Service uid=%d "
                                        "pid=%d",
                                        10000 + static_cast<int>(lines % 4),
                                        lines % 2 ? static_cast<int>(lines % 30000) : 0);
                }
            }
            const int64_t due = start + (slice + 1) * 10;
            const int64_t now = test::monotonicMs();
            if (due > now) usleep(static_cast<useconds_t>((due - now) * 1000));
        }
        const int64_t elapsed = test::monotonicMs() - start;
        redirect.restore();
        const size_t bytes = test::contentsOf(fd).size();
        close(fd);
        const double perMinute = bytes * 60000.0 / elapsed;
        printf("[ figures  ] flood of %lld refusal lines in %lld ms (%.0f a second): %zu bytes of "
               "log, %.0f bytes a minute\n",
               static_cast<long long>(lines), static_cast<long long>(elapsed),
               lines * 1000.0 / elapsed, bytes, perMinute);
        // Not a matter of speed: the limit writes a few lines a second of each kind.
        EXPECT_LT(perMinute, 1024.0 * 1024);
    }
}

}  // namespace
}  // namespace host
}  // namespace android
