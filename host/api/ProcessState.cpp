// The process's Binder thread pool, which its transport runs (base/Transport.h): on the sockets
// the threads serve what the socket transport's server hands them, on the kernel's driver the
// driver asks for them and hands them its work.
#include <binder/ProcessState.h>

#include "base/Transport.h"

namespace android {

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
    host::Transport::self().startThreadPool();
}

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    return host::Transport::self().setThreadPoolMaxThreadCount(maxThreads);
}

}  // namespace android
