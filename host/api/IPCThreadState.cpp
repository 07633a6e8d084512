// The calling thread's state, all of it: the caller that IPCThreadState reports, the sender
// that the host's CallingIdentity puts on in-process transactions, and the process's own
// identity that both fall back to.
#include <binder/IPCThreadState.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include <binder/HostBinder.h>

#include "base/CallingContext.h"

namespace android {

namespace {

// mCallingPid outside a transaction: the pid is then read from the process when asked, so that
// a thread of a child forked outside a transaction reports the child, not its parent.
const pid_t kOwnProcess = -1;

class ProcessIdentity {
public:
    static ProcessIdentity& self() {
        static ProcessIdentity sIdentity;
        return sIdentity;
    }

    void get(uid_t* uid, pid_t* pid) const {
        *uid = mUid.load(std::memory_order_relaxed);
        *pid = mPid.load(std::memory_order_relaxed);
    }

private:
    ProcessIdentity() {
        refresh();
        pthread_atfork(NULL, NULL, &ProcessIdentity::refreshInChild);
    }

    void refresh() {
        mUid.store(getuid(), std::memory_order_relaxed);
        mPid.store(getpid(), std::memory_order_relaxed);
    }

    static void refreshInChild() { self().refresh(); }

    std::atomic<uid_t> mUid;
    std::atomic<pid_t> mPid;
};

struct SenderIdentity {
    bool set;
    uid_t uid;
    pid_t pid;
};

// Initial-exec, here and for IPCThreadState::self(): the stand-in is linked, never dlopen()ed, so
// its thread data can sit in the static TLS block and be reached without a __tls_get_addr() call
// per transaction.
SenderIdentity& threadSender() {
    static thread_local SenderIdentity sSender
            __attribute__((tls_model("initial-exec"))) = {false, 0, 0};
    return sSender;
}

}  // namespace

// ---------------------------------------------------------------------------
// IPCThreadState

IPCThreadState* IPCThreadState::self() {
    static thread_local IPCThreadState state __attribute__((tls_model("initial-exec")));
    return &state;
}

IPCThreadState::IPCThreadState()
    : mCallingPid(kOwnProcess), mCallingUid(getuid()), mStrictModePolicy(0) {}

pid_t IPCThreadState::getCallingPid() const {
    if (mCallingPid != kOwnProcess) return mCallingPid;
    uid_t uid;
    pid_t pid;
    host::processIdentity(&uid, &pid);
    return pid;
}

uid_t IPCThreadState::getCallingUid() const {
    return mCallingUid;
}

int64_t IPCThreadState::clearCallingIdentity() {
    const int64_t token =
            (static_cast<int64_t>(mCallingUid) << 32) | static_cast<uint32_t>(mCallingPid);
    mCallingPid = kOwnProcess;
    mCallingUid = getuid();
    return token;
}

void IPCThreadState::restoreCallingIdentity(int64_t token) {
    mCallingUid = static_cast<uid_t>(token >> 32);
    mCallingPid = static_cast<pid_t>(token & 0xffffffff);
}

void IPCThreadState::setStrictModePolicy(int32_t policy) {
    mStrictModePolicy = policy;
}

int32_t IPCThreadState::getStrictModePolicy() const {
    return mStrictModePolicy;
}

// ---------------------------------------------------------------------------
// The host's side of it

namespace host {

ScopedCallingContext::ScopedCallingContext(pid_t pid, uid_t uid) : mState(IPCThreadState::self()) {
    mPrevPid = mState->mCallingPid;
    mPrevUid = mState->mCallingUid;
    mPrevPolicy = mState->mStrictModePolicy;
    mState->mCallingPid = pid;
    mState->mCallingUid = uid;
}

ScopedCallingContext::~ScopedCallingContext() {
    mState->mCallingPid = mPrevPid;
    mState->mCallingUid = mPrevUid;
    mState->mStrictModePolicy = mPrevPolicy;
}

void processIdentity(uid_t* uid, pid_t* pid) {
    ProcessIdentity::self().get(uid, pid);
}

void currentSenderIdentity(uid_t* uid, pid_t* pid) {
    const SenderIdentity& sender = threadSender();
    if (!sender.set) {
        processIdentity(uid, pid);
        return;
    }
    *uid = sender.uid;
    *pid = sender.pid;
}

CallingIdentity::CallingIdentity(uid_t uid, pid_t pid) {
    SenderIdentity& sender = threadSender();
    mPrevSet = sender.set;
    mPrevUid = sender.uid;
    mPrevPid = sender.pid;
    sender.set = true;
    sender.uid = uid;
    sender.pid = pid;
}

CallingIdentity::~CallingIdentity() {
    SenderIdentity& sender = threadSender();
    sender.set = mPrevSet;
    sender.uid = mPrevUid;
    sender.pid = mPrevPid;
}

}  // namespace host
}  // namespace android
