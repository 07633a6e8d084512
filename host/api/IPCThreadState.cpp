// The calling thread's state as the device's API reports it. The state itself lives in the
// stand-in's calling context (base/CallingContext.h), which the transports set for every
// transaction they dispatch; joining the pool is the transport's business.
#include <binder/IPCThreadState.h>

#include <unistd.h>

#include "base/CallingContext.h"
#include "base/Transport.h"

namespace android {

IPCThreadState* IPCThreadState::self() {
    static thread_local IPCThreadState state __attribute__((tls_model("initial-exec")));
    return &state;
}

IPCThreadState::IPCThreadState() {}

pid_t IPCThreadState::getCallingPid() const {
    const pid_t pid = host::callingState().pid;
    return pid != host::kOwnProcess ? pid : host::ownPid();
}

uid_t IPCThreadState::getCallingUid() const {
    return host::callingState().uid;
}

int64_t IPCThreadState::clearCallingIdentity() {
    host::CallingState& state = host::callingState();
    const int64_t token =
            (static_cast<int64_t>(state.uid) << 32) | static_cast<uint32_t>(state.pid);
    state.pid = host::kOwnProcess;
    state.uid = getuid();
    return token;
}

void IPCThreadState::restoreCallingIdentity(int64_t token) {
    host::CallingState& state = host::callingState();
    state.uid = static_cast<uid_t>(token >> 32);
    state.pid = static_cast<pid_t>(token & 0xffffffff);
}

void IPCThreadState::setStrictModePolicy(int32_t policy) {
    host::callingState().policy = policy;
}

int32_t IPCThreadState::getStrictModePolicy() const {
    return host::callingState().policy;
}

void IPCThreadState::flushCommands() {
    host::Transport::self().flushCommands();
}

void IPCThreadState::joinThreadPool(bool isMain) {
    host::Transport::self().joinThreadPool(isMain);
}

}  // namespace android
