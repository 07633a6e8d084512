/*
 * Private to the stand-in: writes a process's formatted log lines to a descriptor (stderr) from
 * a thread of its own, so that a thread that logs never waits for whoever reads that descriptor.
 * Lines wait in a queue of at most a capacity's bytes; a line that does not fit is dropped and
 * counted, and so is every line after it until the writer takes the queue: then, after the lines
 * queued before them, the count is written as "N lines dropped". Each write(2) carries whole
 * lines, at most kChunk bytes (what a pipe takes at once), so lines of processes that share the
 * descriptor do not interleave.
 *
 * The thread starts with the first line. A writer in synchronous mode (a child of fork(), which
 * has no such thread and usually ends with _exit(); a process past its exit handlers) writes each
 * line itself on the thread that queues it, as liblog does.
 */
#ifndef ANDROID_HOST_LOG_WRITER_H
#define ANDROID_HOST_LOG_WRITER_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace android {
namespace host {

class LogWriter {
public:
    static const size_t kCapacity = 256 * 1024;
    static const size_t kChunk = 4096;
    // How long flush() waits for a descriptor that takes nothing.
    static const int64_t kStallMillis = 2000;

    explicit LogWriter(int fd, size_t capacity = kCapacity);
    // Writes what is queued, then ends the thread.
    ~LogWriter();

    // Queues |line|, one whole formatted line with its newline. Unless |mustWrite|, a line that
    // does not fit is dropped and counted.
    void push(const std::string& line, bool mustWrite = false);

    // Waits until every line queued before is written, or the descriptor has taken nothing for
    // |stallMillis|; true in the first case.
    bool flush(int64_t stallMillis = kStallMillis);

    // From now on each line is written by the thread that queues it.
    void setSynchronous();

    // flush(), then synchronous from then on; the thread ends, unless it is still writing to a
    // descriptor that takes nothing. For exit.
    bool finish(int64_t stallMillis = kStallMillis);

    // Lines dropped since the start, counted or not yet.
    uint64_t dropped() const;

    // pthread_create() for the log's threads, which take no asynchronous signal: a program
    // that blocks SIGTERM to wait for it with signalfd() (vsim-service) may do so after its first
    // line, and a thread of the log's made before must not take the signal and end the process.
    // SIGPIPE stays as the program has it: a stderr whose reader is gone ends the process as it
    // would through liblog, unless the program ignores the signal.
    static int startThread(pthread_t* thread, void* (*body)(void*), void* arg);

    // pthread_atfork()'s three steps: the child keeps no queue (its parent writes it) and no
    // thread, and writes synchronously.
    void lockForFork();
    void unlockInParent();
    void resetInChild();

private:
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    static void* threadMain(void* self);
    void run();
    // Writes |data| whole, in chunks of lines; false when the descriptor fails for good.
    bool writeOut(const std::string& data, bool reportProgress);
    void takeDroppedLocked(std::string* out);

    const int mFd;
    const size_t mCapacity;
    mutable std::mutex mLock;
    std::condition_variable mWork;      // the writer has something to do
    std::condition_variable mProgress;  // a chunk was written, or a batch is done
    std::string mQueue;
    uint64_t mDropped;  // since the writer last took the queue; queue refuses lines while set
    uint64_t mDroppedTotal;
    uint64_t mQueuedSeq;     // lines queued since the start
    uint64_t mDoneSeq;       // of them, written (or lost to a failed descriptor)
    uint64_t mWrittenBytes;  // progress, for flush()'s patience
    bool mSynchronous;
    bool mStarted;  // the thread runs
    bool mWriting;  // it holds lines taken from the queue
    bool mStopping;
    pthread_t mThread;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_LOG_WRITER_H
