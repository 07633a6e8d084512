/*
 * Parses grants in layers: loadGrants() opens a file, readGrants() cuts it into trimmed lines, and
 * parseGrant() splits each into a uid and a permission. A failure passes up as false with the
 * reason in |why|, to which readGrants() adds the place. Results are built in locals and handed
 * over on success, so a failed call leaves the caller's grant or list as it was.
 */
#include "Grants.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>

#include <vsim/IVSIMService.h>

namespace android {
namespace example {

namespace {

const char kBlanks[] = " \t";

// Stricter than strtoull(), which also takes signs and leading blanks: "-1" is not digits and is
// looked up as a user name.
bool isDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A permission is one word of printable characters other than '='.
bool validPermission(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c <= ' ' || c > '~' || c == '=') return false;
    }
    return true;
}

bool parseUid(const std::string& s, uid_t* uid, std::string* why) {
    if (isDigits(s)) {
        // strtoull() reports overflow through errno and does not clear it on success, so an old
        // value would look like a failure.
        errno = 0;
        // Compared at full width before narrowing, so 4294967296 is refused instead of wrapping to
        // uid 0.
        const unsigned long long n = strtoull(s.c_str(), NULL, 10);
        // (uid_t)-1 means "no uid" to the system calls that take one.
        if (errno != 0 || n >= static_cast<unsigned long long>(static_cast<uid_t>(-1))) {
            *why = "uid " + s + " is out of range";
            return false;
        }
        *uid = static_cast<uid_t>(n);
        return true;
    }
    // getpwnam() returns NULL both for an unknown user and for a failed lookup; errno, cleared
    // first, tells them apart.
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

}  // namespace

bool parseGrant(const std::string& text, Grant* grant, std::string* why) {
    std::string uidPart = text;
    std::string permission = VSIM_PERMISSION;
    const size_t sep = text.find_first_of("= \t");
    if (sep != std::string::npos) {
        uidPart = text.substr(0, sep);
        // After '=' the permission starts at the very next character, while a run of blanks is
        // skipped whole. "1000=" and "1000= a.b" both fail validPermission(), the first as empty,
        // the second for its blank.
        const size_t start = text[sep] == '=' ? sep + 1 : text.find_first_not_of(kBlanks, sep);
        permission = start == std::string::npos ? std::string() : text.substr(start);
    }
    // A NUL inside the uid part would end c_str() early, and getpwnam() would look up a shorter
    // name.
    if (uidPart.empty() || !validPermission(permission) ||
        uidPart.find('\0') != std::string::npos) {
        *why = "not UID, UID=PERMISSION or UID PERMISSION";
        return false;
    }
    uid_t uid;
    if (!parseUid(uidPart, &uid, why)) return false;
    grant->uid = uid;
    grant->permission = permission;
    return true;
}

bool readGrants(FILE* in, const std::string& name, std::vector<Grant>* grants, std::string* why) {
    std::vector<Grant> read;
    char* buf = NULL;
    size_t cap = 0;
    ssize_t n;
    unsigned long number = 0;
    bool ok = true;
    while ((n = getline(&buf, &cap, in)) >= 0) {
        // Counted before blank and comment lines are skipped, so the number matches the file.
        ++number;
        // Built from the length, so a NUL within the line is kept and reaches parseGrant()'s
        // checks.
        std::string line(buf, static_cast<size_t>(n));
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const size_t first = line.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
        Grant grant;
        std::string reason;
        if (!parseGrant(line, &grant, &reason)) {
            *why = name + ":" + std::to_string(number) + ": " + reason;
            ok = false;
            break;
        }
        read.push_back(grant);
    }
    // getline() gives -1 at the end of the file and on an error alike. Testing |ok| first keeps a
    // bad line's message from being replaced.
    if (ok && ferror(in) != 0) {
        *why = name + ": " + strerror(errno);
        ok = false;
    }
    // getline() reuses and grows this one buffer, so a single free() covers every way out of the
    // loop.
    free(buf);
    if (!ok) return false;
    grants->insert(grants->end(), read.begin(), read.end());
    return true;
}

bool loadGrants(const char* path, std::vector<Grant>* grants, std::string* why) {
    FILE* const f = fopen(path, "r");
    if (f == NULL) {
        *why = std::string(path) + ": " + strerror(errno);
        return false;
    }
    const bool ok = readGrants(f, path, grants, why);
    fclose(f);
    return ok;
}

}  // namespace example
}  // namespace android
