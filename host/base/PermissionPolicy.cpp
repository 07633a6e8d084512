#include "PermissionPolicy.h"

#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace android {
namespace host {

namespace {

// The grants as one table that never changes once published; a grant or a revocation publishes
// a new one. A check, on every transaction of every Binder thread, loads a pointer and reads the
// table in place, by uid first, then among that uid's few permissions: no key is built, nothing
// allocated, and no lock taken that the threads would contend for. A table replaced is never
// freed, since a check may still be reading it: grants change as a program starts (and in tests).
struct Table {
    std::map<uid_t, std::vector<std::u16string>> grants;
    const Table* previous;  // so that every table stays reachable
};

std::atomic<const Table*> sTable{NULL};
std::mutex sChangeLock;  // one change at a time

bool same(const std::u16string& granted, const String16& permission) {
    return granted.size() == permission.size() &&
           memcmp(granted.data(), permission.string(), granted.size() * sizeof(char16_t)) == 0;
}

// A copy of the table in force for a change, which publish() puts in force. Called with
// sChangeLock held.
Table* copyLocked() {
    const Table* const current = sTable.load(std::memory_order_relaxed);
    Table* const next = new Table;
    if (current != NULL) next->grants = current->grants;
    next->previous = current;
    return next;
}

void publish(Table* table) {
    sTable.store(table, std::memory_order_release);
}

}  // namespace

void grantInPolicy(const String16& permission, uid_t uid) {
    std::lock_guard<std::mutex> guard(sChangeLock);
    if (policyGrants(permission, uid)) return;
    Table* const next = copyLocked();
    next->grants[uid].push_back(std::u16string(permission.string(), permission.size()));
    publish(next);
}

void revokeInPolicy(const String16& permission, uid_t uid) {
    std::lock_guard<std::mutex> guard(sChangeLock);
    if (!policyGrants(permission, uid)) return;
    Table* const next = copyLocked();
    std::vector<std::u16string>& list = next->grants[uid];
    for (auto g = list.begin(); g != list.end(); ++g) {
        if (same(*g, permission)) {
            list.erase(g);
            break;
        }
    }
    if (list.empty()) next->grants.erase(uid);  // a uid's entry goes when its last grant does
    publish(next);
}

bool policyGrants(const String16& permission, uid_t uid) {
    const Table* const table = sTable.load(std::memory_order_acquire);
    if (table == NULL) return false;
    auto it = table->grants.find(uid);
    if (it == table->grants.end()) return false;
    for (const std::u16string& granted : it->second) {
        if (same(granted, permission)) return true;
    }
    return false;
}

bool holdsAnyPermission(uid_t uid) {
    const Table* const table = sTable.load(std::memory_order_acquire);
    return table != NULL && table->grants.count(uid) != 0;
}

}  // namespace host
}  // namespace android
