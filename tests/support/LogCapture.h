// Every log line of the process, with its priority and tag, captured through liblog's logger
// hook while a LogCapture lives. One capture at a time: the hook is process-wide.
#ifndef VSIM_TESTING_LOG_CAPTURE_H
#define VSIM_TESTING_LOG_CAPTURE_H

#include <android/log.h>

#include <ostream>
#include <string>
#include <vector>

namespace android {
namespace test {

// One line that was logged.
struct LogLine {
    int priority;
    std::string tag;
    std::string message;

    bool operator==(const LogLine& o) const {
        return priority == o.priority && tag == o.tag && message == o.message;
    }
};
// For GoogleTest's messages.
void PrintTo(const LogLine& line, std::ostream* os);

class LogCapture {
public:
    LogCapture();
    // Back to liblog's logger to stderr.
    ~LogCapture();

    std::vector<LogLine> lines() const;
    void clear();

    // The lines tagged |tag|.
    std::vector<LogLine> linesTagged(const char* tag) const;
    // The lines tagged "IVSIMService", which is all the library writes.
    std::vector<LogLine> vsimLines() const { return linesTagged("IVSIMService"); }

private:
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static void logger(const struct __android_logger_data* data, const char* message);
};

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_LOG_CAPTURE_H
