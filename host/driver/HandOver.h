/*
 * Private to the stand-in: an object of this process that the driver carries from one thread to
 * another (sent in a parcel, then named by a BR_* command on a pool thread). The kernel orders
 * the two, but ThreadSanitizer cannot see through the ioctl, so under it the hand-over is stated
 * explicitly; elsewhere these are nothing.
 */
#ifndef ANDROID_HOST_DRIVER_HAND_OVER_H
#define ANDROID_HOST_DRIVER_HAND_OVER_H

#if defined(__SANITIZE_THREAD__)
#define VSIM_DRIVER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VSIM_DRIVER_TSAN 1
#endif
#endif
#ifdef VSIM_DRIVER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace android {
namespace host {

inline void handOverToDriver(const void* object) {
#ifdef VSIM_DRIVER_TSAN
    __tsan_release(const_cast<void*>(object));
#else
    (void)object;
#endif
}

inline void takeOverFromDriver(const void* object) {
#ifdef VSIM_DRIVER_TSAN
    __tsan_acquire(const_cast<void*>(object));
#else
    (void)object;
#endif
}

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DRIVER_HAND_OVER_H
