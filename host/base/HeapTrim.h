/*
 * Private to the stand-in: gives the heaps' free memory back to the system a while after a large
 * block was freed. glibc keeps the free top of a heap, and once a block of 1 MiB has been mapped
 * and freed it raises its thresholds so that later copies of that size come from the heap and
 * stay there: a flood of large calls would leave megabytes behind.
 */
#ifndef ANDROID_HOST_HEAP_TRIM_H
#define ANDROID_HOST_HEAP_TRIM_H

#include <stddef.h>
#include <sys/types.h>

#include <atomic>

namespace android {
namespace host {

class HeapTrim {
public:
    static HeapTrim& self();

    // A block of |size| bytes was freed. From kTrimAbove on, the heaps are trimmed once, a second
    // after the last such block, all but kKeptHeap at the top of the main one: a burst costs one
    // trim, on a thread of its own.
    void freed(size_t size);

    static const size_t kTrimAbove = 64 * 1024;
    static const size_t kKeptHeap = 256 * 1024;
    static const long long kDelayMs = 1000;

private:
    void run();

    std::atomic<long long> mLastMs{0};  // when the last large block was freed
    std::atomic<bool> mRunning{false};  // a trimming thread is on its way
    std::atomic<pid_t> mOwner{0};       // the process it runs in: a fork leaves it behind
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_HEAP_TRIM_H
