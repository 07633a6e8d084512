#include "BinderDir.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <binder/HostBinder.h>

namespace android {
namespace test {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path) == 0 ? 0 : -1;
}

}  // namespace

BinderDir::BinderDir(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(&tmpl[0]) == NULL) {
        fprintf(stderr, "BinderDir: mkdtemp %s: %s\n", tmpl.c_str(), strerror(errno));
        return;
    }
    mPath = tmpl;
    // Reachable by a child that switched to another uid: the service decides by uid, not by
    // who can reach its socket.
    chmod(mPath.c_str(), 0755);
    if (const char* previous = getenv("VSIM_BINDER_DIR")) {
        mHadPrevious = true;
        mPrevious = previous;
    }
    setenv("VSIM_BINDER_DIR", mPath.c_str(), 1);
    host::reloadSettings();
    mEnvSet = true;
}

BinderDir::~BinderDir() {
    if (!remove()) fprintf(stderr, "BinderDir: could not remove %s\n", mPath.c_str());
}

bool BinderDir::remove() {
    if (mPath.empty()) return true;
    if (mEnvSet) {
        if (mHadPrevious) {
            setenv("VSIM_BINDER_DIR", mPrevious.c_str(), 1);
        } else {
            unsetenv("VSIM_BINDER_DIR");
        }
        host::reloadSettings();
        mEnvSet = false;
    }
    // Depth first, without following links: a socket or a link inside goes, not what it names.
    if (nftw(mPath.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) return false;
    mPath.clear();
    return true;
}

}  // namespace test
}  // namespace android
