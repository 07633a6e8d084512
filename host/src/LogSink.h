/*
 * Private to the stand-in: where a host process's log lines go. Each line is written whole, in
 * the format of Debian liblog's stderr logger:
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

#include <string>

namespace android {
namespace host {

class LogSink {
public:
    // How long a run's count may wait for the next different line.
    static const int64_t kSummaryMillis = 5000;

    explicit LogSink(FILE* out);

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
    void emit(int priority, const char* tag, const char* message);

    FILE* mOut;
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
