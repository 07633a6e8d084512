/*
 * Answers permission checks from a table in memory that maps each uid to the permissions granted
 * to it. Grants and revocations change the table under the exclusive lock; checks take the shared
 * one, so they run side by side and wait only for a change. An unknown uid is denied just like a
 * permission that is not in its list.
 */
#include <binder/IServiceManager.h>

#include <string.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>

#include "base/PermissionPolicy.h"

namespace android {

namespace {

// Looked up on every transaction: by uid first, then among that uid's few permissions, compared
// in place under a shared lock, so that a check builds no key and allocates nothing.
typedef std::map<uid_t, std::vector<std::u16string>> GrantTable;

std::shared_mutex& policyLock() {
    static std::shared_mutex sLock;
    return sLock;
}

GrantTable& grants() {
    static GrantTable sGrants;
    return sGrants;
}

// The sizes must match before the bytes are compared, which keeps memcmp() inside both strings: 10
// UTF-16 units compare as 20 bytes.
bool same(const std::u16string& granted, const String16& permission) {
    return granted.size() == permission.size() &&
           memcmp(granted.data(), permission.string(), granted.size() * sizeof(char16_t)) == 0;
}

}  // namespace

// The pid plays no part: a grant holds for every process of the uid.
bool checkPermission(const String16& permission, pid_t, uid_t uid) {
    std::shared_lock<std::shared_mutex> guard(policyLock());
    const GrantTable::const_iterator it = grants().find(uid);
    if (it == grants().end()) return false;
    for (const std::u16string& granted : it->second) {
        if (same(granted, permission)) return true;
    }
    return false;
}

bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid) {
    IPCThreadState* const state = IPCThreadState::self();
    const pid_t pid = state->getCallingPid();
    const uid_t uid = state->getCallingUid();
    // Filled in before the check, so the caller learns who asked even when the answer is no.
    if (outPid != NULL) *outPid = pid;
    if (outUid != NULL) *outUid = static_cast<int32_t>(uid);
    return checkPermission(permission, pid, uid);
}

bool checkCallingPermission(const String16& permission) {
    return checkCallingPermission(permission, NULL, NULL);
}

namespace host {

bool holdsAnyPermission(uid_t uid) {
    std::shared_lock<std::shared_mutex> guard(policyLock());
    return grants().count(uid) != 0;  // a uid's entry goes when its last grant does
}

void grantPermission(const String16& permission, uid_t uid) {
    std::unique_lock<std::shared_mutex> guard(policyLock());
    std::vector<std::u16string>& list = grants()[uid];
    // A repeated grant adds nothing, so one revocation is enough to take it back.
    for (const std::u16string& granted : list) {
        if (same(granted, permission)) return;
    }
    list.push_back(std::u16string(permission.string(), permission.size()));
}

void revokePermission(const String16& permission, uid_t uid) {
    std::unique_lock<std::shared_mutex> guard(policyLock());
    const GrantTable::iterator it = grants().find(uid);
    if (it == grants().end()) return;
    std::vector<std::u16string>& list = it->second;
    for (auto g = list.begin(); g != list.end(); ++g) {
        if (same(*g, permission)) {
            // erase() invalidates the iterator, so the loop must end here.
            list.erase(g);
            break;
        }
    }
    if (list.empty()) grants().erase(it);
}

}  // namespace host
}  // namespace android
