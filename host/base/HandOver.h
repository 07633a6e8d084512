/*
 * Private to the stand-in: memory that one thread hands to another through the kernel, which
 * orders the two where ThreadSanitizer cannot see it: an object of this process that the driver
 * carries from the thread that sent it to a pool thread, a connection that the socket server's
 * one-shot epoll set hands to the next thread that wakes for it (ThreadSanitizer does not model
 * EPOLL_CTL_MOD as a release). Under ThreadSanitizer the hand-over is stated explicitly;
 * elsewhere these are nothing.
 */
#ifndef ANDROID_HOST_HAND_OVER_H
#define ANDROID_HOST_HAND_OVER_H

#if defined(__SANITIZE_THREAD__)
#define VSIM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VSIM_TSAN 1
#endif
#endif
#ifdef VSIM_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace android {
namespace host {

inline void handOver(const void* object) {
#ifdef VSIM_TSAN
    __tsan_release(const_cast<void*>(object));
#else
    (void)object;
#endif
}

inline void takeOver(const void* object) {
#ifdef VSIM_TSAN
    __tsan_acquire(const_cast<void*>(object));
#else
    (void)object;
#endif
}

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_HAND_OVER_H
