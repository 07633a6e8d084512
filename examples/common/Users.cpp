#include "Users.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>

namespace android {
namespace example {

namespace {

bool isDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool parseUser(const std::string& s, uid_t* uid, std::string* why) {
    if (isDigits(s)) {
        errno = 0;
        const unsigned long long n = strtoull(s.c_str(), NULL, 10);
        // (uid_t)-1 means "no uid" to the system calls that take one.
        if (errno != 0 || n >= static_cast<unsigned long long>(static_cast<uid_t>(-1))) {
            *why = "uid " + s + " is out of range";
            return false;
        }
        *uid = static_cast<uid_t>(n);
        return true;
    }
    errno = 0;
    const passwd* const pw = getpwnam(s.c_str());
    if (pw == NULL) {
        *why = errno == 0 || errno == ENOENT || errno == ESRCH
                       ? "no such user " + s
                       : "cannot look up user " + s + ": " + strerror(errno);
        return false;
    }
    *uid = pw->pw_uid;
    return true;
}

}  // namespace example
}  // namespace android
