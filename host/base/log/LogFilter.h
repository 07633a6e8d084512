/*
 * Private to the stand-in: which log lines a host process shows, as logcat's filter spec says.
 * A spec is a list of TAG:P separated by blanks, P one of v d i w e f s (or their capitals) for
 * verbose, debug, info, warning, error, fatal and silent; TAG '*' stands for every tag the filter
 * does not name. As in logcat, a bare TAG means TAG:v, a bare '*' means *:d, and a later entry
 * for a tag overrides an earlier one. Without a '*' entry other tags show info and above.
 */
#ifndef ANDROID_HOST_LOG_FILTER_H
#define ANDROID_HOST_LOG_FILTER_H

#include <string>
#include <utility>
#include <vector>

#include <utils/Errors.h>

namespace android {
namespace host {

class LogFilter {
public:
    LogFilter();  // info and above for every tag

    // Replaces the filter with |spec|; BAD_VALUE, leaving the filter as it was, when |spec| is
    // not a filter spec.
    status_t parse(const char* spec);

    // Whether a line of |priority| (an android_LogPriority) under |tag| shows.
    bool passes(const char* tag, int priority) const;

    // The lowest priority that shows under any tag.
    int lowestPriority() const;

private:
    int mDefault;
    std::vector<std::pair<std::string, int>> mTags;  // later entries override earlier ones
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_LOG_FILTER_H
