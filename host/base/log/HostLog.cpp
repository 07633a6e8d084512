// The log of a host process. Debian's liblog writes every line of info and above to stderr and
// reads no filter; the device's logcat reads ANDROID_LOG_TAGS. So when libbinder_host loads, it
// installs its own logger: the same line format, on stderr, filtered by ANDROID_LOG_TAGS, with
// runs of identical lines collapsed where the program asks for it, and with floods of lines of
// one kind cut down to a count, since outside callers can make a service log. A program that
// installs a logger of its own later (the tests do) replaces this one.
//
// A line goes: filter, collapse (LogSink), limit (LogLimiter), format, queue (LogWriter), and a
// thread of the writer's writes it out. Nothing on the way waits for stderr, except a fatal line,
// which returns only once it is written (the process aborts next), and exit, which writes what
// is left.
#include "HostLog.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

#include "LogFilter.h"
#include "LogLimiter.h"
#include "LogSink.h"
#include "LogWriter.h"
#include "base/Clock.h"

namespace android {

namespace {

// One per process, never destroyed: threads may log until the very end of exit().
struct ProcessLog {
    std::mutex lock;  // all but the writer, which has its own, taken after this one
    std::condition_variable runPending;  // wakes the flusher when a count may be due sooner
    host::LogFilter filter;
    host::LogWriter writer{STDERR_FILENO};
    host::LogLimiter limiter{[this](int priority, const char* tag, const char* message) {
        std::string line;
        host::formatLogLine(priority, tag, message, &line);
        writer.push(line);
    }};
    host::LogSink sink{[this](int priority, const char* tag, const char* message) {
        if (priority >= ANDROID_LOG_FATAL) {
            limiter.flush();  // the counts of what came before it, then the line itself
            std::string line;
            host::formatLogLine(priority, tag, message, &line);
            writer.push(line, true);
            return;
        }
        limiter.write(priority, tag, message, now);
    }};
    int64_t now = 0;  // of the line going through, for the limiter
    // On an ANDROID_LOG_TAGS that is no spec: held back until the first line, a flush or exit,
    // so that a program that replaces the filter spec before then (vsim -q) never shows it.
    std::string specWarning;
    pthread_t flusher;
    bool flusherRunning = false;
    bool flusherJoinable = false;  // ended or not, it was not joined yet
    bool forkedChild = false;
    bool exiting = false;

    bool countsPending() const { return sink.pending() || limiter.pending(); }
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

// Writes the counts (of a run, of similar lines) that nothing else would write, once they are
// due; ends when none is pending, to be started again by the next line, or at exit.
void* flushCounts(void*) {
    ProcessLog& log = processLog();
    std::unique_lock<std::mutex> guard(log.lock);
    while (!log.exiting) {
        log.now = host::monotonicMillis();
        const int64_t runDue = log.sink.flushDue(log.now);
        const int64_t kindDue = log.limiter.flushDue(log.now);
        if (runDue < 0 && kindDue < 0) break;
        int64_t due = runDue < 0 ? kindDue : kindDue < 0 ? runDue : std::min(runDue, kindDue);
        // Kinds that came meanwhile end their windows within one, unannounced.
        due = std::min(due, log.now + host::LogLimiter::kWindowMillis / 4);
        log.runPending.wait_for(guard, std::chrono::milliseconds(due - log.now));
    }
    log.flusherRunning = false;
    return NULL;
}

void writeSpecWarningLocked(ProcessLog& log) {
    if (log.specWarning.empty()) return;
    log.now = host::monotonicMillis();
    log.sink.write(ANDROID_LOG_WARN, HOST_BINDER_TAG, log.specWarning.c_str(), log.now);
    log.specWarning.clear();
}

void startFlusherLocked(ProcessLog& log) {
    // A child of fork() starts no thread: where its parent had others, that is not safe (and
    // ThreadSanitizer refuses it). Its counts wait for its next line or its exit.
    if (log.flusherRunning || log.forkedChild || log.exiting || !log.countsPending()) return;
    // The last one has left the lock for good: joining it waits for its return at most.
    if (log.flusherJoinable) pthread_join(log.flusher, NULL);
    log.flusherJoinable = false;
    // Without the thread, a count waits for the next line or for exit.
    if (host::LogWriter::startThread(&log.flusher, flushCounts, NULL) == 0) {
        log.flusherRunning = true;
        log.flusherJoinable = true;
    }
}

void logLine(const struct __android_logger_data* data, const char* message) {
    // Callers log errors with strerror(errno) and may look at errno again after.
    struct ErrnoKeeper {
        int saved = errno;
        ~ErrnoKeeper() { errno = saved; }
    } keepErrno;
    ProcessLog& log = processLog();
    const char* const tag = data->tag != NULL ? data->tag : program_invocation_short_name;
    {
        std::lock_guard<std::mutex> guard(log.lock);
        writeSpecWarningLocked(log);
        if (!log.filter.passes(tag, data->priority)) return;
        log.now = host::monotonicMillis();
        log.sink.write(data->priority, tag, message, log.now);
        startFlusherLocked(log);
    }
    // The process aborts next: its last words must be out first.
    if (data->priority >= ANDROID_LOG_FATAL) log.writer.flush();
}

// Writes every count pending, then waits for the writer.
bool flushAll() {
    ProcessLog& log = processLog();
    {
        std::lock_guard<std::mutex> guard(log.lock);
        writeSpecWarningLocked(log);
        log.sink.flush();
        log.limiter.flush();
    }
    return log.writer.flush();
}

// A child of fork() has the locks as they were, and neither thread.
void lockForFork() {
    ProcessLog& log = processLog();
    log.lock.lock();
    log.writer.lockForFork();
}
void unlockInParent() {
    ProcessLog& log = processLog();
    log.writer.unlockInParent();
    log.lock.unlock();
}
void unlockInChild() {
    ProcessLog& log = processLog();
    log.writer.resetInChild();
    log.flusherRunning = false;
    log.flusherJoinable = false;
    log.forkedChild = true;
    log.specWarning.clear();                        // its parent's to show
    new (&log.runPending) std::condition_variable;  // its waiter stayed in the parent
    log.lock.unlock();
}

// Writes what is left and ends the log's threads, so that nothing of theirs outlives exit():
// threads still running may log during the rest of it, and write their lines themselves.
void flushAtExit() {
    ProcessLog& log = processLog();
    bool joinFlusher = false;
    {
        std::lock_guard<std::mutex> guard(log.lock);
        log.exiting = true;
        log.runPending.notify_all();
        joinFlusher = log.flusherJoinable;
        log.flusherJoinable = false;
    }
    if (joinFlusher) pthread_join(log.flusher, NULL);  // it only ever waits for a count
    flushAll();
    log.writer.finish();
}

__attribute__((constructor)) void installProcessLog() {
    ProcessLog& log = processLog();
    const char* const spec = getenv("ANDROID_LOG_TAGS");
    {
        std::lock_guard<std::mutex> guard(log.lock);
        if (spec != NULL && log.filter.parse(spec) != NO_ERROR) {
            log.specWarning = std::string("ANDROID_LOG_TAGS=\"") + spec +
                              "\" is not a filter spec (TAG:P ..., P one of v d i w e f s, '*' "
                              "for every other tag); showing info and above";
        }
        applyMinimumLocked(log);
    }
    pthread_atfork(lockForFork, unlockInParent, unlockInChild);
    atexit(flushAtExit);
    __android_log_set_logger(logLine);
}

}  // namespace

namespace host {

status_t setProcessLogFilter(const char* spec) {
    ProcessLog& log = processLog();
    std::lock_guard<std::mutex> guard(log.lock);
    const status_t err = log.filter.parse(spec);
    if (err != NO_ERROR) return err;
    applyMinimumLocked(log);
    log.specWarning.clear();  // the filter spec it was about is gone before it showed
    return NO_ERROR;
}

bool processLogShows(const char* tag, int priority) {
    ProcessLog& log = processLog();
    std::lock_guard<std::mutex> guard(log.lock);
    return log.filter.passes(tag, priority);
}

void collapseProcessLogRepeats(bool collapse) {
    ProcessLog& log = processLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.now = host::monotonicMillis();
    log.sink.setCollapse(collapse);
    startFlusherLocked(log);  // the run's count went to the limiter, which follows its kind
    log.runPending.notify_all();
}

bool flushProcessLog() {
    return flushAll();
}

}  // namespace host
}  // namespace android
