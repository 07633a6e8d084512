/*
 * Turns a textual spec into a default threshold plus an ordered list of tag thresholds, and
 * measures each line's priority against them. parse() builds both on the side and installs them
 * together once the whole spec has been read; passes() and lowestPriority() only read them. There
 * is no locking here, so a filter shared between threads needs its parse() serialized with the
 * readers.
 */
#include "LogFilter.h"

#include <string.h>

#include <android/log.h>

namespace android {
namespace host {

namespace {

const char kBlanks[] = " \t\r\n";

// ANDROID_LOG_UNKNOWN for a letter that names no priority.
int priorityOf(char c) {
    switch (c) {
        case 'v':
        case 'V':
            return ANDROID_LOG_VERBOSE;
        case 'd':
        case 'D':
            return ANDROID_LOG_DEBUG;
        case 'i':
        case 'I':
            return ANDROID_LOG_INFO;
        case 'w':
        case 'W':
            return ANDROID_LOG_WARN;
        case 'e':
        case 'E':
            return ANDROID_LOG_ERROR;
        case 'f':
        case 'F':
            return ANDROID_LOG_FATAL;
        case 's':
        case 'S':
            return ANDROID_LOG_SILENT;
        default:
            return ANDROID_LOG_UNKNOWN;
    }
}

}  // namespace

LogFilter::LogFilter() : mDefault(ANDROID_LOG_INFO) {}

status_t LogFilter::parse(const char* spec) {
    // Collected in locals so that a BAD_VALUE return halfway leaves the members untouched. A null
    // or blank spec skips the loop and installs plain info with no tags.
    int defaultPriority = ANDROID_LOG_INFO;
    std::vector<std::pair<std::string, int>> tags;
    const std::string s = spec != NULL ? spec : "";
    size_t pos = s.find_first_not_of(kBlanks);
    while (pos != std::string::npos) {
        const size_t end = s.find_first_of(kBlanks, pos);
        const std::string entry = s.substr(pos, end == std::string::npos ? end : end - pos);
        // For the last entry |end| is npos, and searching from npos finds nothing, which ends the
        // loop.
        pos = s.find_first_not_of(kBlanks, end);

        const size_t colon = entry.find(':');
        const std::string tag = entry.substr(0, colon);
        if (tag.empty()) return BAD_VALUE;
        int priority = tag == "*" ? ANDROID_LOG_DEBUG : ANDROID_LOG_VERBOSE;
        if (colon != std::string::npos) {
            // Rejects "foo:" (size 4, colon at 3) as well as "a:b:c".
            if (entry.size() != colon + 2) return BAD_VALUE;  // exactly one letter after ':'
            priority = priorityOf(entry[colon + 1]);
            if (priority == ANDROID_LOG_UNKNOWN) return BAD_VALUE;
        }
        if (tag == "*") {
            defaultPriority = priority;
        } else {
            tags.push_back(std::make_pair(tag, priority));
        }
    }
    mDefault = defaultPriority;
    mTags.swap(tags);
    return NO_ERROR;
}

bool LogFilter::passes(const char* tag, int priority) const {
    int least = mDefault;
    if (tag != NULL) {
        // Searched from the back, so "a:v a:e" gives error for "a".
        for (auto it = mTags.rbegin(); it != mTags.rend(); ++it) {
            if (it->first == tag) {
                least = it->second;
                break;
            }
        }
    }
    return priority >= least;
}

int LogFilter::lowestPriority() const {
    int lowest = mDefault;
    for (const auto& t : mTags) {
        if (t.second < lowest) lowest = t.second;
    }
    return lowest;
}

}  // namespace host
}  // namespace android
