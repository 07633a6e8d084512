#include "BinderDirectory.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

#include <utils/String8.h>

#include "HostLog.h"
#include "Settings.h"

namespace android {
namespace host {

std::string binderDir(bool create) {
    bool isDefault;
    const std::string dir = binderDirSetting(&isDefault);

    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        HB_LOGE("cannot create the binder directory %s: %s", dir.c_str(), strerror(errno));
        return std::string();
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        if (create) HB_LOGE("binder directory %s: %s", dir.c_str(), strerror(errno));
        return create ? std::string() : dir;
    }
    // Said once: getService() asks again and again while it waits.
    static std::atomic<bool> sTold(false);
    if (!S_ISDIR(st.st_mode)) {
        if (!sTold.exchange(true)) HB_LOGE("binder directory %s is not a directory", dir.c_str());
        return std::string();
    }
    // A shared /tmp lets anyone make the default name first: accept it only as our own.
    if (isDefault && (st.st_uid != getuid() || (st.st_mode & 077) != 0)) {
        if (!sTold.exchange(true)) {
            HB_LOGE("binder directory %s is not private to uid %d; remove it or set "
                    "VSIM_BINDER_DIR",
                    dir.c_str(), static_cast<int>(getuid()));
        }
        return std::string();
    }
    return dir;
}

std::string nameOf(const String16& name) {
    const String8 name8(name);
    return std::string(name8.string(), name8.size());
}

std::string socketPathFor(const std::string& dir, const String16& name16) {
    const std::string name = nameOf(name16);
    if (dir.empty()) return std::string();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.size() != strlen(name.c_str())) {
        HB_LOGE("\"%s\" cannot name a service", name.c_str());
        return std::string();
    }
    const std::string path = dir + "/" + name;
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        HB_LOGE("socket path %s is too long", path.c_str());
        return std::string();
    }
    return path;
}

int connectTo(const std::string& path) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

status_t reclaimSocketPath(const std::string& path, const std::string& name) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return NO_ERROR;
    if (!S_ISSOCK(st.st_mode)) {
        HB_LOGE("cannot publish \"%s\": %s exists and is not a socket", name.c_str(), path.c_str());
        return ALREADY_EXISTS;
    }
    const int probe = connectTo(path);
    if (probe >= 0) {
        close(probe);
        HB_LOGE("cannot publish \"%s\": a running service holds %s", name.c_str(), path.c_str());
        return ALREADY_EXISTS;
    }
    unlink(path.c_str());
    return NO_ERROR;
}

void listeningNames(const std::string& dir, std::vector<std::string>* out) {
    DIR* const d = dir.empty() ? NULL : opendir(dir.c_str());
    if (d == NULL) return;
    while (dirent* entry = readdir(d)) {
        const std::string path = dir + "/" + entry->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        const int fd = connectTo(path);
        if (fd < 0) continue;
        close(fd);
        out->push_back(entry->d_name);
    }
    closedir(d);
}

}  // namespace host
}  // namespace android
