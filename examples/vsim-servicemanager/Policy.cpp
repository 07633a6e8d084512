#include "Policy.h"

#include "SettingsFile.h"
#include "Users.h"

namespace android {
namespace example {

namespace {

const char kBlanks[] = " \t";
// The longest name the manager takes, in UTF-16 units.
const size_t kMaxNameUnits = 127;

std::u16string key(const String16& name) {
    return std::u16string(name.string(), name.size());
}

}  // namespace

namespace {

typedef std::map<std::u16string, std::set<uid_t>> NameTable;

// Takes each line "NAME USER-OR-UID..." into |names|.
EntryReader linesInto(NameTable* names) {
    return [names](const std::string& entry, std::string* why) {
        const size_t end = entry.find_first_of(kBlanks);
        if (end == std::string::npos) {
            *why = "not NAME USER-OR-UID...";
            return false;
        }
        const String16 service(entry.substr(0, end).c_str());
        if (service.size() > kMaxNameUnits) {
            *why = "a name of more than 127 UTF-16 units";
            return false;
        }
        std::set<uid_t>& uids = (*names)[key(service)];
        for (size_t at = entry.find_first_not_of(kBlanks, end); at != std::string::npos;) {
            const size_t stop = entry.find_first_of(kBlanks, at);
            uid_t uid;
            if (!parseUser(entry.substr(at, stop - at), &uid, why)) return false;
            uids.insert(uid);
            at = stop == std::string::npos ? stop : entry.find_first_not_of(kBlanks, stop);
        }
        return true;
    };
}

}  // namespace

bool Policy::read(FILE* in, const std::string& name, std::string* why) {
    NameTable names;
    if (!readSettingsFile(in, name, linesInto(&names), why)) return false;
    mNames.swap(names);
    mLoaded = true;
    mSource = name;
    return true;
}

bool Policy::load(const char* path, std::string* why) {
    NameTable names;
    if (!loadSettingsFile(path, linesInto(&names), why)) return false;
    mNames.swap(names);
    mLoaded = true;
    mSource = path;
    return true;
}

bool Policy::allows(uid_t uid, const String16& name) const {
    if (uid == 0) return true;
    if (!mLoaded) return uid == mOwnUid;
    auto it = mNames.find(key(name));
    return it != mNames.end() && it->second.count(uid) != 0;
}

std::string Policy::refusal() const {
    if (!mLoaded) return "only root and uid " + std::to_string(mOwnUid) + " may add (no policy)";
    return "not given to that uid by " + mSource;
}

}  // namespace example
}  // namespace android
