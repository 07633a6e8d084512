#include "HeapTrim.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "Clock.h"

namespace android {
namespace host {

HeapTrim& HeapTrim::self() {
    static HeapTrim* const sTrim = new HeapTrim;  // never destroyed: its thread may outlive exit
    return *sTrim;
}

void HeapTrim::freed(size_t size) {
    if (size < kTrimAbove) return;
    mLastMs.store(monotonicMillis(), std::memory_order_relaxed);
    const pid_t pid = getpid();
    if (mRunning.exchange(true) && mOwner.load() == pid) return;
    mOwner.store(pid);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const auto body = [](void* trim) -> void* {
        static_cast<HeapTrim*>(trim)->run();
        return NULL;
    };
    // Without a thread to be had now, the next large block tries again.
    if (pthread_create(&thread, &attr, body, this) != 0) mRunning.store(false);
    pthread_attr_destroy(&attr);
}

void HeapTrim::run() {
    prctl(PR_SET_NAME, "HeapTrim", 0, 0, 0);
    for (;;) {
        const long long seen = mLastMs.load(std::memory_order_relaxed);
        const long long wait = seen + kDelayMs - monotonicMillis();
        if (wait > 0) {
            usleep(static_cast<useconds_t>(wait * 1000));
            continue;
        }
        malloc_trim(kKeptHeap);
        mRunning.store(false);
        // A block freed during the trim found this thread still running: it goes on for it,
        // unless a newer one has started since.
        if (mLastMs.load(std::memory_order_relaxed) == seen || mRunning.exchange(true)) return;
    }
}

}  // namespace host
}  // namespace android
