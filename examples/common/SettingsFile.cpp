#include "SettingsFile.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace android {
namespace example {

bool readSettingsFile(FILE* in, const std::string& name, const EntryReader& take,
                      std::string* why) {
    char* buf = NULL;
    size_t cap = 0;
    ssize_t n;
    unsigned long number = 0;
    bool ok = true;
    while ((n = getline(&buf, &cap, in)) >= 0) {
        ++number;
        std::string line(buf, static_cast<size_t>(n));
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const size_t first = line.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
        std::string reason;
        if (!take(line, &reason)) {
            *why = name + ":" + std::to_string(number) + ": " + reason;
            ok = false;
            break;
        }
    }
    if (ok && ferror(in) != 0) {
        *why = name + ": " + strerror(errno);
        ok = false;
    }
    free(buf);
    return ok;
}

bool loadSettingsFile(const char* path, const EntryReader& take, std::string* why) {
    FILE* const f = fopen(path, "r");
    if (f == NULL) {
        *why = std::string(path) + ": " + strerror(errno);
        return false;
    }
    const bool ok = readSettingsFile(f, path, take, why);
    fclose(f);
    return ok;
}

}  // namespace example
}  // namespace android
