/*
 * Private to the stand-in: the line format of a host process's log, and the collapse of repeated
 * lines. Each line is formatted whole, as Debian liblog's stderr logger writes it:
 *     TAG P MM-DD HH:MM:SS  PID   TID MESSAGE
 * With collapsing on, a run of identical lines (same priority, tag and message) costs its first
 * line and then one count, "... N identical lines" under the same tag and priority, as a device's
 * log daemon writes it: when a different line comes, when flushDue() finds the run's count older
 * than kSummaryMillis, or at flush(). A flood of one line then costs a line every few seconds.
 */
#ifndef ANDROID_HOST_LOG_SINK_H
#define ANDROID_HOST_LOG_SINK_H

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>

namespace android {
namespace host {

// Appends one line in liblog's format, with its newline, to |out|: stamped now, with this
// process's pid and the calling thread's tid. Control characters of the tag and the message are
// written as \xNN, so that whatever a caller chose stays inside its one line.
void formatLogLine(int priority, const char* tag, const char* message, std::string* out);

class LogSink {
public:
    // How long a run's count may wait for the next different line.
    static const int64_t kSummaryMillis = 5000;

    // Where the lines that stay go, still unformatted.
    typedef std::function<void(int priority, const char* tag, const char* message)> Output;

    // Formats the lines into |out|, one fputs() each.
    explicit LogSink(FILE* out);
    explicit LogSink(const Output& out);

    void setCollapse(bool collapse);

    // Writes a line; |nowMillis| is a monotonic clock's time, for the run's count.
    void write(int priority, const char* tag, const char* message, int64_t nowMillis);

    // Writes the count of a run that has waited kSummaryMillis. Returns when the next count is
    // due, or -1 when none is pending.
    int64_t flushDue(int64_t nowMillis);

    // Writes the count of a run, if one is pending.
    void flush();

    bool pending() const { return mRepeats != 0; }

private:
    Output mOut;
    bool mCollapse;
    bool mHaveLast;
    int mLastPriority;
    std::string mLastTag;
    std::string mLastMessage;
    uint64_t mRepeats;  // lines equal to the last one since it, or since the last count
    int64_t mRunSince;  // when the first of them came
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_LOG_SINK_H
