#include "PermissionPolicy.h"

#include <string.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace android {
namespace host {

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

bool same(const std::u16string& granted, const String16& permission) {
    return granted.size() == permission.size() &&
           memcmp(granted.data(), permission.string(), granted.size() * sizeof(char16_t)) == 0;
}

}  // namespace

void grantInPolicy(const String16& permission, uid_t uid) {
    std::unique_lock<std::shared_mutex> guard(policyLock());
    std::vector<std::u16string>& list = grants()[uid];
    for (const std::u16string& granted : list) {
        if (same(granted, permission)) return;
    }
    list.push_back(std::u16string(permission.string(), permission.size()));
}

void revokeInPolicy(const String16& permission, uid_t uid) {
    std::unique_lock<std::shared_mutex> guard(policyLock());
    const GrantTable::iterator it = grants().find(uid);
    if (it == grants().end()) return;
    std::vector<std::u16string>& list = it->second;
    for (auto g = list.begin(); g != list.end(); ++g) {
        if (same(*g, permission)) {
            list.erase(g);
            break;
        }
    }
    if (list.empty()) grants().erase(it);
}

bool policyGrants(const String16& permission, uid_t uid) {
    std::shared_lock<std::shared_mutex> guard(policyLock());
    const GrantTable::const_iterator it = grants().find(uid);
    if (it == grants().end()) return false;
    for (const std::u16string& granted : it->second) {
        if (same(granted, permission)) return true;
    }
    return false;
}

bool holdsAnyPermission(uid_t uid) {
    std::shared_lock<std::shared_mutex> guard(policyLock());
    return grants().count(uid) != 0;  // a uid's entry goes when its last grant does
}

}  // namespace host
}  // namespace android
