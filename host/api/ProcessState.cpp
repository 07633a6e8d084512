// The process's Binder thread pool. On the sockets the threads serve what the socket transport's
// server hands them (transport/Server.cpp): the services this process published with
// addService(), and the death notices of the binders it links to (transport/DeathWatch.cpp). On
// the kernel's driver the driver asks for them and hands them its work (driver/Driver.cpp).
#include <binder/ProcessState.h>

#include <pthread.h>
#include <stdio.h>

#include <mutex>
#include <thread>

#include <binder/IPCThreadState.h>

#include "api/Transport.h"
#include "driver/Driver.h"
#include "sockets/DeathWatch.h"
#include "sockets/Server.h"

namespace android {

namespace {

const size_t kDefaultMaxThreads = 15;

std::mutex sPoolLock;
bool sPoolStarted = false;
size_t sMaxThreads = kDefaultMaxThreads;
size_t sStarted = 0;    // threads the pool has started
size_t sThreadSeq = 0;  // the last thread name's number

// Starts pool threads until |target| run. Called with sPoolLock held. The thread is named before
// it runs, so that whoever started it sees the name at once.
void growPoolLocked(size_t target) {
    while (sStarted < target) {
        std::thread thread([] { host::Server::self().serve(); });
        char name[16];
        snprintf(name, sizeof(name), "Binder_%zX", ++sThreadSeq);
        pthread_setname_np(thread.native_handle(), name);
        thread.detach();
        ++sStarted;
    }
}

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
    if (host::usingDriver()) {
        host::Driver* const d = host::currentDriver();
        if (d != NULL) d->startThreadPool();
        return;
    }
    std::lock_guard<std::mutex> guard(sPoolLock);
    if (sPoolStarted) return;
    sPoolStarted = true;
    host::DeathWatch::self().poolStarted();
    // As on a device, the pool has its first thread even when the count is 0.
    growPoolLocked(sMaxThreads > 0 ? sMaxThreads : 1);
}

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    if (host::usingDriver()) {
        host::Driver* const d = host::currentDriver();
        return d != NULL ? d->setMaxThreads(maxThreads) : NO_INIT;
    }
    std::lock_guard<std::mutex> guard(sPoolLock);
    sMaxThreads = maxThreads;
    if (sPoolStarted) growPoolLocked(maxThreads);
    return NO_ERROR;
}

// IPCThreadState's, but the pool's business: here with the other calls that make Binder threads,
// so that IPCThreadState.cpp holds only the calling thread's identity.
void IPCThreadState::joinThreadPool(bool isMain) {
    if (host::usingDriver()) {
        host::Driver* const d = host::currentDriver();
        if (d != NULL) d->joinThreadPool(isMain);
        return;
    }
    host::DeathWatch::self().poolStarted();
    host::Server::self().serve();
}

}  // namespace android
