#include "BinderThreads.h"

#include <pthread.h>
#include <stdio.h>

#include <atomic>
#include <thread>

namespace android {
namespace host {

namespace {

std::atomic<size_t> sThreadSeq{0};  // the last thread name's number

}  // namespace

void spawnBinderThread(std::function<void()> body) {
    std::thread thread(std::move(body));
    char name[16];
    snprintf(name, sizeof(name), "Binder_%zX", sThreadSeq.fetch_add(1) + 1);
    pthread_setname_np(thread.native_handle(), name);
    thread.detach();
}

}  // namespace host
}  // namespace android
