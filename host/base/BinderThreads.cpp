#include "BinderThreads.h"

#include <pthread.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>

namespace android {
namespace host {

namespace {

std::atomic<size_t> sThreadSeq{0};  // the last thread name's number

}  // namespace

// Named twice: by the thread itself before its body runs (a new thread starts with its
// creator's name), and by the creator, so that the name shows as soon as this returns.
void spawnBinderThread(std::function<void()> body) {
    char name[16];
    snprintf(name, sizeof(name), "Binder_%zX", sThreadSeq.fetch_add(1) + 1);
    const std::string own(name);
    std::thread thread([own, body] {
        pthread_setname_np(pthread_self(), own.c_str());
        body();
    });
    pthread_setname_np(thread.native_handle(), name);
    thread.detach();
}

}  // namespace host
}  // namespace android
