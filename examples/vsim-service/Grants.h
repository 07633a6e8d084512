/*
 * The grants vsim-service hands to the host's permission policy, from its command line
 * (--grant) and from a grants file (--grants). A grant names a uid, as a number or a user name,
 * and a permission (com.quilvo.permission.VSIM unless given). On a device the package manager
 * holds the grants instead.
 */
#ifndef VSIM_EXAMPLE_GRANTS_H
#define VSIM_EXAMPLE_GRANTS_H

#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace android {
namespace example {

struct Grant {
    uid_t uid;
    std::string permission;
};

// Reads one grant: "UID", "UID=PERMISSION" or "UID PERMISSION" (spaces or tabs between), and
// nothing else. Returns true and sets |grant|, or returns false and says why in |why|.
bool parseGrant(const std::string& text, Grant* grant, std::string* why);

// Reads a grants file from |in|, one grant per line as parseGrant() reads it; '#' starts a
// comment that runs to the end of its line, and blank lines are skipped. Lines are read whole,
// whatever their length. Returns true and appends the file's grants to |grants|; on the first
// line that is not a grant, or a read error, returns false, appends nothing and says where and
// why in |why| ("NAME:LINE: ..."), |name| standing for the file.
bool readGrants(FILE* in, const std::string& name, std::vector<Grant>* grants, std::string* why);

// readGrants() on the file at |path|.
bool loadGrants(const char* path, std::vector<Grant>* grants, std::string* why);

}  // namespace example
}  // namespace android

#endif  // VSIM_EXAMPLE_GRANTS_H
