/*
 * Holds, for each thread, the caller it is serving and the sender its own transactions carry,
 * beside one cached uid and pid for the whole process. A scoped context swaps the caller in and
 * out around a piece of work, and the sender lookup falls back to the cached identity when the
 * thread has none set.
 */
#include "CallingContext.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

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
        // Registered once, with the first read. A child forked earlier has no cached values to
        // correct and reads its own at first use.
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

// Initial-exec: the stand-in is linked, never dlopen()ed, so its thread data can sit in the
// static TLS block and be reached without a __tls_get_addr() call per transaction.
CallingState& callingState() {
    static thread_local CallingState sState
            __attribute__((tls_model("initial-exec"))) = {kOwnProcess, getuid(), 0};
    return sState;
}

SenderState& senderState() {
    static thread_local SenderState sSender
            __attribute__((tls_model("initial-exec"))) = {false, 0, 0};
    return sSender;
}

// The whole previous state is saved before pid and uid are overwritten, so contexts nest; they
// must end in reverse order, on the thread that made them.
ScopedCallingContext::ScopedCallingContext(pid_t pid, uid_t uid) : mPrevious(callingState()) {
    CallingState& state = callingState();
    state.pid = pid;
    state.uid = uid;
}

ScopedCallingContext::~ScopedCallingContext() {
    callingState() = mPrevious;
}

void currentSenderIdentity(uid_t* uid, pid_t* pid) {
    const SenderState& sender = senderState();
    if (!sender.set) {
        processIdentity(uid, pid);
        return;
    }
    *uid = sender.uid;
    *pid = sender.pid;
}

void processIdentity(uid_t* uid, pid_t* pid) {
    ProcessIdentity::self().get(uid, pid);
}

uid_t ownUid() {
    uid_t uid;
    pid_t pid;
    processIdentity(&uid, &pid);
    return uid;
}

pid_t ownPid() {
    uid_t uid;
    pid_t pid;
    processIdentity(&uid, &pid);
    return pid;
}

}  // namespace host
}  // namespace android
