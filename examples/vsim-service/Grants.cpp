#include "Grants.h"

#include <vsim/IVSIMService.h>

#include "SettingsFile.h"
#include "Users.h"

namespace android {
namespace example {

namespace {

const char kBlanks[] = " \t";

// A permission is one word of printable characters other than '='.
bool validPermission(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c <= ' ' || c > '~' || c == '=') return false;
    }
    return true;
}

}  // namespace

bool parseGrant(const std::string& text, Grant* grant, std::string* why) {
    std::string uidPart = text;
    std::string permission = VSIM_PERMISSION;
    const size_t sep = text.find_first_of("= \t");
    if (sep != std::string::npos) {
        uidPart = text.substr(0, sep);
        const size_t start = text[sep] == '=' ? sep + 1 : text.find_first_not_of(kBlanks, sep);
        permission = start == std::string::npos ? std::string() : text.substr(start);
    }
    if (uidPart.empty() || !validPermission(permission) ||
        uidPart.find('\0') != std::string::npos) {
        *why = "not UID, UID=PERMISSION or UID PERMISSION";
        return false;
    }
    uid_t uid;
    if (!parseUser(uidPart, &uid, why)) return false;
    grant->uid = uid;
    grant->permission = permission;
    return true;
}

namespace {

// Takes each grant into |read|.
EntryReader grantsInto(std::vector<Grant>* read) {
    return [read](const std::string& entry, std::string* why) {
        Grant grant;
        if (!parseGrant(entry, &grant, why)) return false;
        read->push_back(grant);
        return true;
    };
}

}  // namespace

bool readGrants(FILE* in, const std::string& name, std::vector<Grant>* grants, std::string* why) {
    std::vector<Grant> read;
    if (!readSettingsFile(in, name, grantsInto(&read), why)) return false;
    grants->insert(grants->end(), read.begin(), read.end());
    return true;
}

bool loadGrants(const char* path, std::vector<Grant>* grants, std::string* why) {
    std::vector<Grant> read;
    if (!loadSettingsFile(path, grantsInto(&read), why)) return false;
    grants->insert(grants->end(), read.begin(), read.end());
    return true;
}

}  // namespace example
}  // namespace android
