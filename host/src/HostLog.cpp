// The log of a host process. Debian's liblog writes every line of info and above to stderr and
// reads no filter; the device's logcat reads ANDROID_LOG_TAGS. So when libbinder_host loads, it
// installs its own logger: the same line format, on stderr, filtered by ANDROID_LOG_TAGS, and
// with runs of identical lines collapsed where the program asks for it. A program that installs
// a logger of its own later (the tests do) replaces this one.
#include "HostLog.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <binder/HostBinder.h>

#include "Clock.h"
#include "LogFilter.h"
#include "LogSink.h"

namespace android {

namespace {

// One per process, never destroyed: threads may log until the very end of exit().
struct ProcessLog {
    std::mutex lock;
    std::condition_variable runPending;  // wakes the flusher when its run may have ended
    host::LogFilter filter;
    host::LogSink sink{stderr};
    bool flusherRunning = false;
};

ProcessLog& processLog() {
    static ProcessLog* const sLog = new ProcessLog;
    return *sLog;
}

// Lets liblog hand on every line the filter may show: liblog itself drops what is below info
// unless a lower minimum is set.
void applyMinimumLocked(const ProcessLog& log) {
    __android_log_set_minimum_priority(log.filter.lowestPriority());
}

// Writes the count of a run that nothing else would end, once its time bound has passed; ends
// when no run is pending, to be started again by the next.
void* flushRuns(void*) {
    ProcessLog& log = processLog();
    std::unique_lock<std::mutex> guard(log.lock);
    for (;;) {
        const int64_t due = log.sink.flushDue(host::monotonicMillis());
        if (due < 0) break;
        log.runPending.wait_for(guard, std::chrono::milliseconds(due - host::monotonicMillis()));
    }
    log.flusherRunning = false;
    return NULL;
}

void logLine(const struct __android_logger_data* data, const char* message) {
    // Callers log errors with strerror(errno) and may look at errno again after.
    struct ErrnoKeeper {
        int saved = errno;
        ~ErrnoKeeper() { errno = saved; }
    } keepErrno;
    ProcessLog& log = processLog();
    const char* const tag = data->tag != NULL ? data->tag : program_invocation_short_name;
    std::lock_guard<std::mutex> guard(log.lock);
    if (!log.filter.passes(tag, data->priority)) return;
    const bool wasPending = log.sink.pending();
    log.sink.write(data->priority, tag, message, host::monotonicMillis());
    if (wasPending || !log.sink.pending() || log.flusherRunning) return;
    // Without the thread, a count waits for the next different line or for exit.
    pthread_t thread;
    if (pthread_create(&thread, NULL, flushRuns, NULL) == 0) {
        pthread_detach(thread);
        log.flusherRunning = true;
    }
}

// A child of fork() has the lock as it was, and no flusher thread.
void lockForFork() {
    processLog().lock.lock();
}
void unlockInParent() {
    processLog().lock.unlock();
}
void unlockInChild() {
    ProcessLog& log = processLog();
    log.flusherRunning = false;
    log.lock.unlock();
}

void flushAtExit() {
    ProcessLog& log = processLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.sink.flush();
}

__attribute__((constructor)) void installProcessLog() {
    ProcessLog& log = processLog();
    const char* const spec = getenv("ANDROID_LOG_TAGS");
    {
        std::lock_guard<std::mutex> guard(log.lock);
        if (spec != NULL && log.filter.parse(spec) != NO_ERROR) {
            const std::string warning =
                    std::string("ANDROID_LOG_TAGS=\"") + spec +
                    "\" is not a filter spec (TAG:P ..., P one of v d i w e f s, '*' for every "
                    "other tag); showing info and above";
            log.sink.write(ANDROID_LOG_WARN, HOST_BINDER_TAG, warning.c_str(),
                           host::monotonicMillis());
        }
        applyMinimumLocked(log);
    }
    pthread_atfork(lockForFork, unlockInParent, unlockInChild);
    atexit(flushAtExit);
    __android_log_set_logger(logLine);
}

}  // namespace

namespace host {

status_t setLogFilter(const char* spec) {
    ProcessLog& log = processLog();
    std::lock_guard<std::mutex> guard(log.lock);
    const status_t err = log.filter.parse(spec);
    if (err == NO_ERROR) applyMinimumLocked(log);
    return err;
}

void setLogRepeatsCollapsed(bool collapse) {
    ProcessLog& log = processLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.sink.setCollapse(collapse);
    log.runPending.notify_all();  // the run, if any, is counted: its flusher may end
}

}  // namespace host
}  // namespace android
