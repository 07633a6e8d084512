#include "LogWriter.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <new>

#include "HostLog.h"
#include "LogSink.h"

namespace android {
namespace host {

const size_t LogWriter::kCapacity;
const size_t LogWriter::kChunk;
const int64_t LogWriter::kStallMillis;

LogWriter::LogWriter(int fd, size_t capacity)
    : mFd(fd),
      mCapacity(capacity),
      mDropped(0),
      mDroppedTotal(0),
      mQueuedSeq(0),
      mDoneSeq(0),
      mWrittenBytes(0),
      mSynchronous(false),
      mStarted(false),
      mWriting(false),
      mStopping(false),
      mThread() {}

LogWriter::~LogWriter() {
    std::unique_lock<std::mutex> guard(mLock);
    if (!mStarted) return;
    mStopping = true;
    mWork.notify_all();
    guard.unlock();
    pthread_join(mThread, NULL);
}

void LogWriter::push(const std::string& line, bool mustWrite) {
    std::unique_lock<std::mutex> guard(mLock);
    if (mustWrite || mSynchronous) {
        takeDroppedLocked(&mQueue);  // the count belongs before this line
    } else if (mDropped != 0 || mQueue.size() + line.size() > mCapacity) {
        ++mDropped;
        ++mDroppedTotal;
        if (mStarted && !mSynchronous) mWork.notify_one();  // it counts even with nothing queued
        return;
    }
    mQueue.append(line);
    ++mQueuedSeq;
    if (!mSynchronous && !mStarted) {
        if (startThread(&mThread, threadMain, this) == 0) {
            mStarted = true;
        } else {
            mSynchronous = true;  // no thread to be had: write as liblog would
        }
    }
    if (!mSynchronous) {
        mWork.notify_one();
        return;
    }
    // Under the lock, so that lines go out in the order they were queued. A writer thread that
    // was running before (at exit) is idle or stuck: either way it writes nothing of these.
    std::string batch;
    batch.swap(mQueue);
    writeOut(batch, false);
    mDoneSeq = mQueuedSeq;
}

bool LogWriter::flush(int64_t stallMillis) {
    std::unique_lock<std::mutex> guard(mLock);
    const uint64_t target = mQueuedSeq;
    if (!mStarted || mSynchronous) {
        std::string batch;
        batch.swap(mQueue);
        takeDroppedLocked(&batch);
        const bool ok = writeOut(batch, false);
        mDoneSeq = mQueuedSeq;
        return ok;
    }
    uint64_t seen = mWrittenBytes;
    auto quietSince = std::chrono::steady_clock::now();
    const auto stall = std::chrono::milliseconds(stallMillis);
    while (mDoneSeq < target) {
        mProgress.wait_until(guard, quietSince + stall);
        if (mWrittenBytes != seen) {
            seen = mWrittenBytes;
            quietSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() >= quietSince + stall) {
            return mDoneSeq >= target;
        }
    }
    return true;
}

void LogWriter::setSynchronous() {
    std::lock_guard<std::mutex> guard(mLock);
    mSynchronous = true;
}

bool LogWriter::finish(int64_t stallMillis) {
    const bool flushed = flush(stallMillis);
    std::unique_lock<std::mutex> guard(mLock);
    mSynchronous = true;
    // Lines queued since flush() would have the thread write again: maybe for ever.
    if (!mStarted || mWriting || !mQueue.empty() || mDropped != 0) return flushed;
    mStopping = true;
    mWork.notify_all();
    guard.unlock();
    pthread_join(mThread, NULL);
    guard.lock();
    mStarted = false;
    return flushed;
}

uint64_t LogWriter::dropped() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mDroppedTotal;
}

void LogWriter::lockForFork() {
    mLock.lock();
}

void LogWriter::unlockInParent() {
    mLock.unlock();
}

void LogWriter::resetInChild() {
    mQueue.clear();
    mDropped = 0;
    mDoneSeq = mQueuedSeq;
    mStarted = false;
    mWriting = false;
    mStopping = false;
    mSynchronous = true;
    // Threads of the parent may have been waiting on them; none of those exists here.
    new (&mWork) std::condition_variable;
    new (&mProgress) std::condition_variable;
    mLock.unlock();
}

int LogWriter::startThread(pthread_t* thread, void* (*body)(void*), void* arg) {
    sigset_t all, old;
    sigfillset(&all);
    for (int sig : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
        sigdelset(&all, sig);
    }
    pthread_sigmask(SIG_BLOCK, &all, &old);
    const int err = pthread_create(thread, NULL, body, arg);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    return err;
}

void* LogWriter::threadMain(void* self) {
    static_cast<LogWriter*>(self)->run();
    return NULL;
}

void LogWriter::run() {
    std::string batch;
    std::unique_lock<std::mutex> guard(mLock);
    for (;;) {
        while (mQueue.empty() && mDropped == 0 && !mStopping) mWork.wait(guard);
        if (mQueue.empty() && mDropped == 0) break;  // stopping, and nothing left
        batch.swap(mQueue);
        takeDroppedLocked(&batch);
        const uint64_t seq = mQueuedSeq;
        mWriting = true;
        guard.unlock();
        writeOut(batch, true);
        // A flood leaves a large buffer behind; one of a few pages is worth keeping.
        if (batch.capacity() > 4 * kChunk) {
            std::string().swap(batch);
        } else {
            batch.clear();
        }
        guard.lock();
        mWriting = false;
        mDoneSeq = seq;
        mProgress.notify_all();
    }
}

bool LogWriter::writeOut(const std::string& data, bool reportProgress) {
    size_t pos = 0;
    while (pos < data.size()) {
        size_t n = data.size() - pos;
        if (n > kChunk) {
            const size_t end = data.rfind('\n', pos + kChunk - 1);
            n = end != std::string::npos && end >= pos ? end + 1 - pos : kChunk;
        }
        const ssize_t w = write(mFd, data.data() + pos, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Someone made the descriptor non-blocking; wait as a blocking write would.
                pollfd p = {mFd, POLLOUT, 0};
                if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return false;  // closed or broken: what is left cannot be written anywhere
        }
        pos += static_cast<size_t>(w);
        if (reportProgress) {
            std::lock_guard<std::mutex> guard(mLock);
            mWrittenBytes += static_cast<uint64_t>(w);
            mProgress.notify_all();
        }
    }
    return true;
}

void LogWriter::takeDroppedLocked(std::string* out) {
    if (mDropped == 0) return;
    const std::string message = std::to_string(mDropped) + " line" + (mDropped == 1 ? "" : "s") +
                                " dropped: the log was written out more slowly than they came";
    mDropped = 0;
    formatLogLine(ANDROID_LOG_WARN, HOST_BINDER_TAG, message.c_str(), out);
}

}  // namespace host
}  // namespace android
