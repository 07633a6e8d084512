/*
 * Who may register which names with vsim-servicemanager, as a device's security policy says it
 * for its servicemanager: a file of lines "NAME USER-OR-UID...", '#' starting a comment. A name
 * holds no blanks; it may be listed on several lines, which add up. Without a policy only root
 * and the manager's own uid may register; with one, a uid may register the names listed for it,
 * and root any name.
 */
#ifndef VSIM_SERVICEMANAGER_POLICY_H
#define VSIM_SERVICEMANAGER_POLICY_H

#include <stdio.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>

#include <utils/String16.h>

namespace android {
namespace example {

class Policy {
public:
    // No policy: root and |ownUid|.
    explicit Policy(uid_t ownUid) : mOwnUid(ownUid) {}

    // Reads a policy from |in| (called |name| in messages) or the file at |path|. False on the
    // first line that is not one, or an unknown user, saying "NAME:LINE: ..." in |why|; the
    // policy is then unchanged.
    bool read(FILE* in, const std::string& name, std::string* why);
    bool load(const char* path, std::string* why);

    // Whether |uid| may register |name|.
    bool allows(uid_t uid, const String16& name) const;
    // Why it may not, for the log: which rule said no.
    std::string refusal() const;

    bool loaded() const { return mLoaded; }
    // The names it lists.
    size_t size() const { return mNames.size(); }

private:
    uid_t mOwnUid;
    bool mLoaded = false;
    std::string mSource;  // the file it was read from
    std::map<std::u16string, std::set<uid_t>> mNames;
};

}  // namespace example
}  // namespace android

#endif  // VSIM_SERVICEMANAGER_POLICY_H
