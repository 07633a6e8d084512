/*
 * Private to the stand-in: a bound on lines of one kind, for lines that outside callers can make
 * a process write (a refused call, a dropped connection) over and over with other numbers in them.
 * A line's kind is its tag, its priority and its message with its numbers masked (mask()):
 * "uid=1000 pid=5" and "uid=1001 pid=0" are one kind, so are "invalid: 0000abcd" and "invalid:
 * 00000003". Of each kind, the first kBurst lines of a
 * window of kWindowMillis pass; the rest are counted, and when the window ends its count is
 * written as one line under the same tag and priority, "... N similar lines: MESSAGE" with the
 * masked message ('#' for each number). A window starts at the first line of its kind.
 * At most kMaxKinds kinds are followed at once: the lines of other kinds are counted together,
 * "... N lines of other kinds", under the tag and priority of the first of them.
 */
#ifndef ANDROID_HOST_LOG_LIMITER_H
#define ANDROID_HOST_LOG_LIMITER_H

#include <stdint.h>

#include <functional>
#include <map>
#include <string>

namespace android {
namespace host {

class LogLimiter {
public:
    static const int kBurst = 5;
    static const int64_t kWindowMillis = 1000;
    static const size_t kMaxKinds = 256;

    typedef std::function<void(int priority, const char* tag, const char* message)> Output;

    explicit LogLimiter(const Output& out);

    // Passes the line to the output, or counts it; |nowMillis| is a monotonic clock's time.
    void write(int priority, const char* tag, const char* message, int64_t nowMillis);

    // Writes the counts of windows that have ended and forgets their kinds. Returns when the
    // next window ends, or -1 when no kind is followed.
    int64_t flushDue(int64_t nowMillis);

    // Writes every count now, and forgets every kind.
    void flush();

    // Whether a kind is followed, or a count waits.
    bool pending() const { return !mKinds.empty() || mOthers != 0; }

    // The message of |message|'s kind: each number (decimal, or hexadecimal with a digit in it)
    // replaced by one '#', and each run of digits within another word too.
    static std::string mask(const char* message);

private:
    struct Kind {
        int priority;
        std::string tag;
        std::string masked;
        int64_t since;  // when its window started
        int passed;     // lines of the window that passed
        uint64_t counted;
    };

    void writeCount(const Kind& kind);
    void writeOthersCount();

    Output mOut;
    std::map<std::string, Kind> mKinds;  // by tag, priority and masked message
    uint64_t mOthers;                    // lines of kinds beyond kMaxKinds
    int mOthersPriority;
    std::string mOthersTag;
    int64_t mOthersSince;
    int64_t mNextDue;  // when the first window ends, -1 for none; none ends sooner
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_LOG_LIMITER_H
