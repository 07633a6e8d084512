/*
 * Private to the stand-in: how a transport puts the sender of a transaction in force for
 * IPCThreadState on the thread that runs it.
 */
#ifndef ANDROID_HOST_CALLING_CONTEXT_H
#define ANDROID_HOST_CALLING_CONTEXT_H

#include <sys/types.h>

#include <binder/IPCThreadState.h>

namespace android {
namespace host {

// Every dispatch of an incoming transaction runs under one: it also puts back the thread's
// strict-mode policy, which the service's enforceInterface() replaces with the caller's.
class ScopedCallingContext {
public:
    ScopedCallingContext(pid_t pid, uid_t uid) : mState(IPCThreadState::self()) {
        mPrevPid = mState->mCallingPid;
        mPrevUid = mState->mCallingUid;
        mPrevPolicy = mState->mStrictModePolicy;
        mState->mCallingPid = pid;
        mState->mCallingUid = uid;
    }
    ~ScopedCallingContext() {
        mState->mCallingPid = mPrevPid;
        mState->mCallingUid = mPrevUid;
        mState->mStrictModePolicy = mPrevPolicy;
    }

private:
    ScopedCallingContext(const ScopedCallingContext&);
    ScopedCallingContext& operator=(const ScopedCallingContext&);

    IPCThreadState* const mState;
    pid_t mPrevPid;
    uid_t mPrevUid;
    int32_t mPrevPolicy;
};

// The sender identity that CallingIdentity put in force on this thread, or the process's own.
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
