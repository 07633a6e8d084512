/*
 * Keeps the sender's uid and pid and the strict-mode policy for each thread, plus one process-wide
 * cached pair of the process's own ids. A thread starts with the process's ids;
 * ScopedCallingContext replaces them around a transaction, and the getters report whatever is in
 * force. clearCallingIdentity() switches to the process's ids until its token goes back through
 * restoreCallingIdentity().
 */
#include <binder/IPCThreadState.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "CallingContext.h"

namespace android {

namespace host {

namespace {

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
        // A forked child inherits the parent's cached pid, so its handler reads both ids again.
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

}  // namespace

void processIdentity(uid_t* uid, pid_t* pid) {
    ProcessIdentity::self().get(uid, pid);
}

}  // namespace host

IPCThreadState* IPCThreadState::self() {
    // Initial-exec, as the sender identity in HostBinder.cpp.
    static thread_local IPCThreadState state __attribute__((tls_model("initial-exec")));
    return &state;
}

IPCThreadState::IPCThreadState()
    : mCallingPid(getpid()), mCallingUid(getuid()), mStrictModePolicy(0) {}

pid_t IPCThreadState::getCallingPid() const {
    return mCallingPid;
}

uid_t IPCThreadState::getCallingUid() const {
    return mCallingUid;
}

int64_t IPCThreadState::clearCallingIdentity() {
    // The uid fills the upper 32 bits and the pid the lower: uid 1000 and pid 42 give
    // 0x3E80000002A. Without the unsigned cast a negative pid would sign-extend over the uid.
    const int64_t token =
            (static_cast<int64_t>(mCallingUid) << 32) | static_cast<uint32_t>(mCallingPid);
    mCallingPid = getpid();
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

}  // namespace android
