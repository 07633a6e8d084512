/*
 * Groups lines by tag, priority and masked message and lets the first few of each group through
 * per window. write() retires ended windows through flushDue(), finds or creates the line's Kind,
 * then sends the line to mOut or counts it; writeCount() and writeOthersCount() report the counts
 * later. Nothing here locks or reads a clock: callers serialize the calls and pass the time in.
 */
#include "LogLimiter.h"

#include <inttypes.h>
#include <stdio.h>

namespace android {
namespace host {

// The header gives the values; these definitions are needed as soon as some code binds one of the
// constants to a reference.
const int LogLimiter::kBurst;
const int64_t LogLimiter::kWindowMillis;
const size_t LogLimiter::kMaxKinds;

LogLimiter::LogLimiter(const Output& out)
    : mOut(out), mOthers(0), mOthersPriority(0), mOthersSince(0), mNextDue(-1) {}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isWordChar(char c) {
    return isHexDigit(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_';
}

// A number as printf writes one: decimal, or hexadecimal with a digit in it ("0000abcd",
// "0x7f3a"), so that a value printed with %x is one kind whatever its letters.
bool isNumber(const char* word, size_t n) {
    size_t i = 0;
    if (n > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) i = 2;
    bool digit = false;
    for (; i < n; ++i) {
        if (!isHexDigit(word[i])) return false;
        digit = digit || isDigit(word[i]);
    }
    // Without a digit it stays a word: "dead" and "added" are made of hexadecimal letters too.
    return digit;
}

}  // namespace

std::string LogLimiter::mask(const char* message) {
    std::string out;
    const char* p = message;
    while (*p != '\0') {
        if (!isWordChar(*p)) {
            out.push_back(*p++);
            continue;
        }
        const char* const word = p;
        while (isWordChar(*p)) ++p;
        const size_t n = static_cast<size_t>(p - word);
        if (isNumber(word, n)) {
            out.push_back('#');
            continue;
        }
        // A word with digits in it ("v2", "Binder_1A"): each run of them.
        for (size_t i = 0; i < n; ++i) {
            // Only the first digit of a run writes a '#': "v12" gives "v#", and "Binder_1A" gives
            // "Binder_#A".
            if (!isDigit(word[i])) {
                out.push_back(word[i]);
            } else if (i == 0 || !isDigit(word[i - 1])) {
                out.push_back('#');
            }
        }
    }
    return out;
}

void LogLimiter::write(int priority, const char* tag, const char* message, int64_t nowMillis) {
    if (tag == NULL) tag = "";
    if (message == NULL) message = "";
    // Lines keep the table current; flushDue() from a thread writes the counts that no line
    // comes to write (and a child of fork() has no such thread).
    if (mNextDue >= 0 && nowMillis >= mNextDue) flushDue(nowMillis);
    std::string masked = mask(message);
    std::string key = tag;
    // A C string cannot contain NUL, so the separator keeps the end of the tag from running into
    // what follows.
    key.push_back('\0');
    key.push_back(static_cast<char>('0' + (priority & 0x3f)));
    key.append(masked);

    auto it = mKinds.find(key);  // not one whose window ended: flushDue() forgot those
    if (it == mKinds.end()) {
        if (mKinds.size() >= kMaxKinds) {
            // With the table full, not even the first line of a new kind passes. The first one
            // counted sets the tag, the priority and the window start for the shared count.
            if (mOthers++ == 0) {
                mOthersPriority = priority;
                mOthersTag = tag;
                mOthersSince = nowMillis;
                if (mNextDue < 0) mNextDue = nowMillis + kWindowMillis;
            }
            return;
        }
        Kind kind{priority, tag, std::move(masked), nowMillis, 0, 0};
        it = mKinds.emplace(std::move(key), std::move(kind)).first;
        // A deadline already set stays: windows are equally long and the time is monotonic, so an
        // earlier window ends no later than this one.
        if (mNextDue < 0) mNextDue = nowMillis + kWindowMillis;
    }
    Kind& kind = it->second;
    // Of 12 lines in one window, 5 go out and 7 are counted.
    if (kind.passed < kBurst) {
        ++kind.passed;
        mOut(priority, tag, message);
        return;
    }
    ++kind.counted;
}

// Scans the whole table, so write() calls it only once mNextDue is reached. A window begun at 2000
// has ended at exactly 3000. mOut runs while the map is being walked, so the output must not call
// back into this limiter.
int64_t LogLimiter::flushDue(int64_t nowMillis) {
    int64_t next = -1;
    for (auto it = mKinds.begin(); it != mKinds.end();) {
        const int64_t due = it->second.since + kWindowMillis;
        if (nowMillis >= due) {
            writeCount(it->second);
            it = mKinds.erase(it);
            continue;
        }
        if (next < 0 || due < next) next = due;
        ++it;
    }
    if (mOthers != 0) {
        const int64_t due = mOthersSince + kWindowMillis;
        if (nowMillis >= due) {
            writeOthersCount();
        } else if (next < 0 || due < next) {
            next = due;
        }
    }
    mNextDue = next;
    return next;
}

void LogLimiter::flush() {
    for (const auto& k : mKinds) writeCount(k.second);
    mKinds.clear();
    writeOthersCount();
    mNextDue = -1;
}

void LogLimiter::writeCount(const Kind& kind) {
    // A kind that stayed within its burst is forgotten without a line.
    if (kind.counted == 0) return;
    const std::string line = "... " + std::to_string(kind.counted) + " similar line" +
                             (kind.counted == 1 ? "" : "s") + ": " + kind.masked;
    mOut(kind.priority, kind.tag.c_str(), line.c_str());
}

void LogLimiter::writeOthersCount() {
    if (mOthers == 0) return;
    char line[80];
    snprintf(line, sizeof(line), "... %" PRIu64 " line%s of other kinds", mOthers,
             mOthers == 1 ? "" : "s");
    mOthers = 0;
    mOut(mOthersPriority, mOthersTag.c_str(), line);
}

}  // namespace host
}  // namespace android
