/*
 * Host stand-in for libbinder's ProcessState (Android 6.0 API): the process's Binder threads.
 *
 * On the host's sockets the services that this process publishes with addService() listen on Unix
 * domain sockets; the Binder threads wait on all of them and run each transaction that arrives. On
 * the kernel's binder driver the threads wait on the driver, which asks for more as it needs them.
 */
#ifndef ANDROID_PROCESS_STATE_H
#define ANDROID_PROCESS_STATE_H

#include <stddef.h>

#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();

    // Starts the pool: as many Binder threads as setThreadPoolMaxThreadCount() allows (15 unless
    // set), at least one; on the driver one, and the driver asks for the others. They are named
    // Binder_1, Binder_2, ... in hexadecimal. A second call does nothing.
    void startThreadPool();

    // The number of threads the pool may have; threads that join the pool come on top. Before
    // startThreadPool() it says how many that starts; after, the pool grows to a higher count at
    // once, and does not shrink for a lower one. NO_ERROR.
    status_t setThreadPoolMaxThreadCount(size_t maxThreads);

private:
    ProcessState();
    virtual ~ProcessState();
    ProcessState(const ProcessState&);
    ProcessState& operator=(const ProcessState&);
};

}  // namespace android

#endif  // ANDROID_PROCESS_STATE_H
