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

long mappedResidentKb(pid_t pid, const char* path) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/smaps").c_str(), "r");
    if (f == NULL) return -1;
    const size_t length = strlen(path);
    static const char kKey[] = "Rss:";
    char line[512];
    bool in = false;
    long value = 0;
    while (fgets(line, sizeof(line), f) != NULL) {
        const size_t n = strcspn(line, "\n");
        line[n] = '\0';
        // A mapping begins with "START-END PERMS OFFSET DEV INODE [PATH]", its fields follow.
        unsigned long start, end;
        if (sscanf(line, "%lx-%lx ", &start, &end) == 2) {
            in = n >= length && strcmp(line + n - length, path) == 0;
        } else if (in && strncmp(line, kKey, sizeof(kKey) - 1) == 0) {
            value += strtol(line + sizeof(kKey) - 1, NULL, 10);
        }
    }
    fclose(f);
    return value;
}

}  // namespace test
}  // namespace android
