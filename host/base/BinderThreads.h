/*
 * Private to the stand-in: the threads of the process's Binder pool, named as a device names
 * them whichever transport starts them.
 */
#ifndef ANDROID_HOST_BINDER_THREADS_H
#define ANDROID_HOST_BINDER_THREADS_H

#include <functional>

namespace android {
namespace host {

// Starts a detached thread that runs |body|, named Binder_%X with the process's next number from
// 1 (upper-case hexadecimal): |body| runs under that name, and whoever started it sees the name
// as soon as this returns.
void spawnBinderThread(std::function<void()> body);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_BINDER_THREADS_H
