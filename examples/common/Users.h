/*
 * A user of this machine named in a program's settings (a grants file, a policy file): a uid as
 * a number, or a user name.
 */
#ifndef VSIM_EXAMPLE_USERS_H
#define VSIM_EXAMPLE_USERS_H

#include <sys/types.h>

#include <string>

namespace android {
namespace example {

// |text| as a uid: digits (below the (uid_t)-1 that means "no uid"), or a user's name. Returns
// false, saying why in |why|, for a number out of range or a name no user has.
bool parseUser(const std::string& text, uid_t* uid, std::string* why);

}  // namespace example
}  // namespace android

#endif  // VSIM_EXAMPLE_USERS_H
