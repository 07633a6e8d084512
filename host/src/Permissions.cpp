/*
 * Answers permission checks from a process-wide list of (permission, uid) grants that starts empty
 * and changes only through grantPermission() and revokePermission(). checkCallingPermission()
 * takes the uid from the thread's IPCThreadState, so the answer depends on the identity in force
 * there. Checks share the lock; changes take it exclusively.
 */
#include <binder/IServiceManager.h>

#include <string.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>

namespace android {

namespace {

// Grants are few and looked up on every transaction, so they live in a flat list that a lookup
// scans under a shared lock, comparing in place without building a key.
struct Grant {
    std::u16string permission;
    uid_t uid;

    bool matches(const String16& p, uid_t u) const {
        return uid == u && permission.size() == p.size() &&
               memcmp(permission.data(), p.string(), p.size() * sizeof(char16_t)) == 0;
    }
};

std::shared_mutex& policyLock() {
    static std::shared_mutex sLock;
    return sLock;
}

std::vector<Grant>& grants() {
    static std::vector<Grant> sGrants;
    return sGrants;
}

}  // namespace

// The pid plays no part, and no uid is exempt: without a matching grant even uid 0 is refused.
bool checkPermission(const String16& permission, pid_t, uid_t uid) {
    std::shared_lock<std::shared_mutex> guard(policyLock());
    for (const Grant& g : grants()) {
        if (g.matches(permission, uid)) return true;
    }
    return false;
}

bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid) {
    IPCThreadState* const state = IPCThreadState::self();
    const pid_t pid = state->getCallingPid();
    const uid_t uid = state->getCallingUid();
    // Filled in before the check, so a caller that is denied can still report who asked. After
    // clearCallingIdentity() these are the process's own ids.
    if (outPid != NULL) *outPid = pid;
    if (outUid != NULL) *outUid = static_cast<int32_t>(uid);
    return checkPermission(permission, pid, uid);
}

bool checkCallingPermission(const String16& permission) {
    return checkCallingPermission(permission, NULL, NULL);
}

namespace host {

void grantPermission(const String16& permission, uid_t uid) {
    std::unique_lock<std::shared_mutex> guard(policyLock());
    for (const Grant& g : grants()) {
        // Keeping each pair unique lets revokePermission() stop at the first match.
        if (g.matches(permission, uid)) return;
    }
    grants().push_back(Grant{std::u16string(permission.string(), permission.size()), uid});
}

void revokePermission(const String16& permission, uid_t uid) {
    std::unique_lock<std::shared_mutex> guard(policyLock());
    std::vector<Grant>& list = grants();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->matches(permission, uid)) {
            // erase() invalidates the iterator, so the loop must not go on.
            list.erase(it);
            return;
        }
    }
}

}  // namespace host
}  // namespace android
