#include "LogCapture.h"

#include <android/log.h>

#include <mutex>

namespace android {
namespace test {

namespace {

std::mutex sLogLock;
std::vector<LogLine>* sLines = nullptr;

}  // namespace

void PrintTo(const LogLine& line, std::ostream* os) {
    *os << "{" << line.priority << ", \"" << line.tag << "\", \"" << line.message << "\"}";
}

// liblog calls the logger under its own lock, and the logger takes sLogLock; so liblog is never
// called with sLogLock held, or a thread still logging could deadlock with this one.
LogCapture::LogCapture() {
    {
        std::lock_guard<std::mutex> guard(sLogLock);
        sLines = new std::vector<LogLine>;
    }
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(&LogCapture::logger);
}

LogCapture::~LogCapture() {
    __android_log_set_logger(__android_log_stderr_logger);
    std::lock_guard<std::mutex> guard(sLogLock);
    delete sLines;
    sLines = nullptr;
}

void LogCapture::logger(const struct __android_logger_data* data, const char* message) {
    std::lock_guard<std::mutex> guard(sLogLock);
    if (sLines == nullptr) return;
    sLines->push_back(LogLine{data->priority, data->tag != nullptr ? data->tag : "", message});
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(sLogLock);
    return *sLines;
}

std::vector<LogLine> LogCapture::linesTagged(const char* tag) const {
    std::vector<LogLine> out;
    for (const LogLine& l : lines()) {
        if (l.tag == tag) out.push_back(l);
    }
    return out;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(sLogLock);
    sLines->clear();
}

}  // namespace test
}  // namespace android
