/*
 * Both functions read the kernel's live view of a process, so a result is a snapshot that may be
 * outdated on return.
 */
#include "ProcessStats.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace android {
namespace test {

int openDescriptorCount(pid_t pid) {
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == NULL) return -1;
    int n = 0;
    while (const dirent* e = readdir(d)) {
        // Asked about the calling process, the count includes the descriptor opendir() itself
        // holds.
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
    }
    closedir(d);
    return n;
}

long residentKb(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == NULL) return -1;
    static const char kKey[] = "VmRSS:";
    char line[256];
    long value = -1;
    while (fgets(line, sizeof(line), f) != NULL) {
        if (strncmp(line, kKey, sizeof(kKey) - 1) == 0) {
            // strtol() skips the blanks after the key and stops at the unit.
            value = strtol(line + sizeof(kKey) - 1, NULL, 10);
        }
    }
    fclose(f);
    return value;
}

}  // namespace test
}  // namespace android
