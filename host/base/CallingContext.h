/*
 * Private to the stand-in: what its transports need of the calling thread's state, which lives
 * in IPCThreadState.cpp. Putting a transaction's sender in force for IPCThreadState on the
 * thread that runs it, the sender of this thread's in-process transactions, and this process's
 * own identity.
 */
#ifndef ANDROID_HOST_CALLING_CONTEXT_H
#define ANDROID_HOST_CALLING_CONTEXT_H

#include <sys/types.h>

namespace android {

class IPCThreadState;

namespace host {

// While it lives, IPCThreadState on this thread reports |pid| and |uid| as the caller; then the
// caller before it again. Every dispatch of an incoming transaction runs under one: it also puts
// back the thread's strict-mode policy, which the service's enforceInterface() replaces with the
// caller's.
class ScopedCallingContext {
public:
    ScopedCallingContext(pid_t pid, uid_t uid);
    ~ScopedCallingContext();

private:
    ScopedCallingContext(const ScopedCallingContext&);
    ScopedCallingContext& operator=(const ScopedCallingContext&);

    IPCThreadState* const mState;
    pid_t mPrevPid;
    uid_t mPrevUid;
    int32_t mPrevPolicy;
};

// The sender of the in-process transactions this thread sends (remoteBinderFor()): what a
// CallingIdentity put in force on it, or the process's own.
void currentSenderIdentity(uid_t* uid, pid_t* pid);

// This process's uid and pid for the transports' hot paths. getuid() and getpid() are system
// calls, expensive on some hosts, and every in-process transaction needs them: they are read
// once, and again in a forked child. A process that changes its uid after its first in-process
// transaction still sends the old one through remoteBinderFor(); across processes the kernel
// tells the service the sender's uid.
void processIdentity(uid_t* uid, pid_t* pid);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_CALLING_CONTEXT_H
