/*
 * Private to the stand-in: the calling thread's state, which IPCThreadState reports and the
 * transports set. The caller of the transaction a thread runs and its strict-mode policy; the
 * sender that a host::CallingIdentity puts on this thread's in-process transactions; and the
 * process's own identity that both fall back to.
 */
#ifndef ANDROID_HOST_CALLING_CONTEXT_H
#define ANDROID_HOST_CALLING_CONTEXT_H

#include <stdint.h>
#include <sys/types.h>

namespace android {
namespace host {

// The pid of a thread's caller outside any transaction: the pid is then read from the process
// when asked, so that a thread of a child forked outside a transaction reports the child.
const pid_t kOwnProcess = -1;

// The caller of the transaction this thread runs, and the thread's strict-mode policy.
struct CallingState {
    pid_t pid;  // kOwnProcess outside a transaction
    uid_t uid;
    int32_t policy;
};

// This thread's.
CallingState& callingState();

// While it lives, this thread reports |pid| and |uid| as its caller; then the caller before it
// again. Every dispatch of an incoming transaction runs under one: it also puts back the
// thread's strict-mode policy, which the service's enforceInterface() replaces with the
// caller's.
class ScopedCallingContext {
public:
    ScopedCallingContext(pid_t pid, uid_t uid);
    ~ScopedCallingContext();

private:
    ScopedCallingContext(const ScopedCallingContext&);
    ScopedCallingContext& operator=(const ScopedCallingContext&);

    const CallingState mPrevious;
};

// The sender that this thread's in-process transactions carry (remoteBinderFor()), while a
// host::CallingIdentity puts one in force.
struct SenderState {
    bool set;
    uid_t uid;
    pid_t pid;
};

// This thread's.
SenderState& senderState();

// The sender of the in-process transactions this thread sends: what is in force on it, or the
// process's own.
void currentSenderIdentity(uid_t* uid, pid_t* pid);

// This process's uid and pid for the transports' hot paths. getuid() and getpid() are system
// calls, expensive on some hosts, and every in-process transaction needs them: they are read
// once, and again in a forked child. A process that changes its uid after its first in-process
// transaction still sends the old one through remoteBinderFor(); across processes the kernel
// tells the service the sender's uid.
void processIdentity(uid_t* uid, pid_t* pid);
// Its halves.
uid_t ownUid();
pid_t ownPid();

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_CALLING_CONTEXT_H
