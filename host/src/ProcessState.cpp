// The process's Binder thread pool. The threads serve what the socket transport's server hands
// them (transport/Server.cpp): the services this process published with addService().
#include <binder/ProcessState.h>

#include <pthread.h>
#include <stdio.h>

#include <mutex>
#include <thread>

#include <binder/IPCThreadState.h>

#include "transport/Server.h"

namespace android {

namespace {

const size_t kDefaultMaxThreads = 15;

std::mutex sPoolLock;
bool sPoolStarted = false;
size_t sMaxThreads = kDefaultMaxThreads;

}  // namespace

ProcessState::ProcessState() {}

ProcessState::~ProcessState() {}

sp<ProcessState> ProcessState::self() {
    static ProcessState* sSelf = [] {
        ProcessState* p = new ProcessState;
        p->incStrong(&sSelf);  // lives as long as the process
        return p;
    }();
    return sSelf;
}

void ProcessState::startThreadPool() {
    size_t count;
    {
        std::lock_guard<std::mutex> guard(sPoolLock);
        if (sPoolStarted) return;
        sPoolStarted = true;
        count = sMaxThreads;
    }
    for (size_t i = 0; i < count; ++i) {
        std::thread([i] {
            char name[16];
            snprintf(name, sizeof(name), "Binder_%zu", i + 1);
            pthread_setname_np(pthread_self(), name);
            host::Server::self().serve();
        }).detach();
    }
}

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    std::lock_guard<std::mutex> guard(sPoolLock);
    if (maxThreads == 0) return BAD_VALUE;
    if (sPoolStarted) return INVALID_OPERATION;
    sMaxThreads = maxThreads;
    return NO_ERROR;
}

// IPCThreadState's, but the pool's business: here with the other calls that make Binder threads,
// so that IPCThreadState.cpp holds only the calling thread's identity.
void IPCThreadState::joinThreadPool(bool) {
    host::Server::self().serve();
}

}  // namespace android
