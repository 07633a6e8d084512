/*
 * Host stand-in for libbinder's IPCThreadState (Android 6.0 API): the calling thread's state.
 */
#ifndef ANDROID_IPC_THREAD_STATE_H
#define ANDROID_IPC_THREAD_STATE_H

#include <stdint.h>
#include <sys/types.h>

namespace android {

class IPCThreadState {
public:
    static IPCThreadState* self();

    // The sender of the transaction this thread runs; outside one, this process.
    pid_t getCallingPid() const;
    uid_t getCallingUid() const;

    int64_t clearCallingIdentity();
    void restoreCallingIdentity(int64_t token);

    // The strict-mode policy of this thread: what writeInterfaceToken() sends, and what
    // enforceInterface() stores from a request. The dispatch of an incoming transaction puts the
    // thread's previous one back after the service returns.
    void setStrictModePolicy(int32_t policy);
    int32_t getStrictModePolicy() const;

    // Sends what this thread has queued for the driver now: the free of the last reply's buffer
    // goes with the thread's next command otherwise, so a thread that is done with Binder for a
    // while (the main thread of a service once it has published) calls this first.
    void flushCommands();

    // Makes this thread one of the process's Binder threads. It serves transactions from then on
    // and does not return.
    void joinThreadPool(bool isMain = true);

private:
    // The state itself is the stand-in's, which its transports set for each transaction.
    IPCThreadState();
    IPCThreadState(const IPCThreadState&);
    IPCThreadState& operator=(const IPCThreadState&);
};

}  // namespace android

#endif  // ANDROID_IPC_THREAD_STATE_H
