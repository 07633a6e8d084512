#include <binder/IServiceManager.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>

namespace android {

namespace {

typedef std::pair<std::u16string, uid_t> Grant;

std::mutex& policyLock() {
    static std::mutex sLock;
    return sLock;
}

std::set<Grant>& grants() {
    static std::set<Grant> sGrants;
    return sGrants;
}

Grant grantOf(const String16& permission, uid_t uid) {
    return Grant(std::u16string(permission.string(), permission.size()), uid);
}

}  // namespace

bool checkPermission(const String16& permission, pid_t, uid_t uid) {
    std::lock_guard<std::mutex> guard(policyLock());
    return grants().count(grantOf(permission, uid)) != 0;
}

bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid) {
    IPCThreadState* const state = IPCThreadState::self();
    const pid_t pid = state->getCallingPid();
    const uid_t uid = state->getCallingUid();
    if (outPid != NULL) *outPid = pid;
    if (outUid != NULL) *outUid = static_cast<int32_t>(uid);
    return checkPermission(permission, pid, uid);
}

bool checkCallingPermission(const String16& permission) {
    return checkCallingPermission(permission, NULL, NULL);
}

namespace host {

void grantPermission(const String16& permission, uid_t uid) {
    std::lock_guard<std::mutex> guard(policyLock());
    grants().insert(grantOf(permission, uid));
}

void revokePermission(const String16& permission, uid_t uid) {
    std::lock_guard<std::mutex> guard(policyLock());
    grants().erase(grantOf(permission, uid));
}

}  // namespace host
}  // namespace android
