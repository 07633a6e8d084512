/*
 * Formats log lines and, with collapsing on, holds back repeats of the line written last. write()
 * compares each line with the remembered one: an equal line raises mRepeats, while a different one
 * first flushes that count, then goes out through mOut and is remembered. A run that falls silent
 * needs flushDue() called from outside. LogSink takes no lock, so its callers serialize the calls.
 */
#include "LogSink.h"

#include <inttypes.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <android/log.h>

namespace android {
namespace host {

const int64_t LogSink::kSummaryMillis;

namespace {

// What a caller may have chosen (a service's name, say) must not make a line of its own or move
// the terminal: control characters are written as \xNN.
void appendEscaped(const char* text, std::string* out) {
    static const char kHex[] = "0123456789abcdef";
    // Read as unsigned, so that bytes from 0x80 up pass the test below and UTF-8 text survives; a
    // signed char would make them negative.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p >= 0x20 && *p != 0x7f) {
            out->push_back(static_cast<char>(*p));
            continue;
        }
        out->append("\\x");
        out->push_back(kHex[*p >> 4]);
        out->push_back(kHex[*p & 0xf]);
    }
}

}  // namespace

void formatLogLine(int priority, const char* tag, const char* message, std::string* out) {
    // Indexed by priority: 0 and 1 give 'X', 2 is verbose and 7 fatal. Silent, being above fatal,
    // is written as 'F'.
    static const char kLetters[] = "XXVDIWEF";
    const char letter = priority < 0                   ? 'X'
                        : priority > ANDROID_LOG_FATAL ? 'F'
                                                       : kLetters[priority];
    const time_t t = time(NULL);
    struct tm now;
    localtime_r(&t, &now);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &now);
    char head[96];
    const int n =
            snprintf(head, sizeof(head), " %c %s %5d %5lu ", letter, stamp,
                     static_cast<int>(getpid()), static_cast<unsigned long>(syscall(SYS_gettid)));
    appendEscaped(tag, out);
    // snprintf() returns the length it wanted, so a cut-off head is clamped to the 95 characters
    // the buffer holds. The tag and message are appended separately and may have any length.
    if (n > 0) out->append(head, static_cast<size_t>(n) < sizeof(head) ? n : sizeof(head) - 1);
    appendEscaped(message, out);
    out->push_back('\n');
}

// The stream is neither owned nor closed here, so it must outlive the sink.
LogSink::LogSink(FILE* out)
    : LogSink([out](int priority, const char* tag, const char* message) {
          std::string line;
          formatLogLine(priority, tag, message, &line);
          fputs(line.c_str(), out);
      }) {}

LogSink::LogSink(const Output& out)
    : mOut(out), mCollapse(false), mHaveLast(false), mLastPriority(0), mRepeats(0), mRunSince(0) {}

void LogSink::setCollapse(bool collapse) {
    // The waiting count belongs to lines already swallowed, so it goes out before the mode
    // changes. Forgetting the last line then makes the next one appear in full, even if it is the
    // same.
    flush();
    mCollapse = collapse;
    mHaveLast = false;
}

void LogSink::write(int priority, const char* tag, const char* message, int64_t nowMillis) {
    if (tag == NULL) tag = "";
    if (message == NULL) message = "";
    if (mCollapse && mHaveLast && priority == mLastPriority && mLastTag == tag &&
        mLastMessage == message) {
        // The clock starts at the first repeat, not at the line itself. With repeats at 1000 and
        // 6000, the second finds the count due and writes "... 2 identical lines".
        if (mRepeats++ == 0) mRunSince = nowMillis;
        flushDue(nowMillis);
        return;
    }
    // Must come before the mLast fields change, because the summary is written under the old
    // line's tag and priority.
    flush();
    mOut(priority, tag, message);
    if (mCollapse) {
        mHaveLast = true;
        mLastPriority = priority;
        mLastTag = tag;
        mLastMessage = message;
    }
}

int64_t LogSink::flushDue(int64_t nowMillis) {
    if (mRepeats == 0) return -1;
    const int64_t due = mRunSince + kSummaryMillis;
    if (nowMillis < due) return due;
    flush();
    return -1;
}

// Leaves the remembered line in place, so further repeats after a count start a new count instead
// of being written in full.
void LogSink::flush() {
    if (mRepeats == 0) return;
    char summary[64];
    snprintf(summary, sizeof(summary), "... %" PRIu64 " identical line%s", mRepeats,
             mRepeats == 1 ? "" : "s");
    mRepeats = 0;
    mOut(mLastPriority, mLastTag.c_str(), summary);
}

}  // namespace host
}  // namespace android
