#include "Transport.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include <utils/String8.h>

namespace android {
namespace host {

namespace {

// A positive decimal setting, or |fallback| (logged when the value is unusable).
long long numberSetting(const char* name, long long fallback, long long max) {
    const char* const value = getenv(name);
    if (value == NULL || value[0] == '\0') return fallback;
    char* end = NULL;
    errno = 0;
    const long long n = strtoll(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || n <= 0 || n > max) {
        HB_LOGW("%s=\"%s\" is not a number from 1 to %lld; using %lld", name, value, max, fallback);
        return fallback;
    }
    return n;
}

std::string defaultBinderDir() {
    const char* const runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != NULL && runtime[0] == '/') return std::string(runtime) + "/vsim-binder";
    return "/tmp/vsim-binder-" + std::to_string(getuid());
}

}  // namespace

size_t maxTransactionSize() {
    return static_cast<size_t>(
            numberSetting("VSIM_BINDER_MAX_TRANSACTION", kDefaultMaxTransaction, INT32_MAX));
}

int serviceWaitMillis() {
    return static_cast<int>(numberSetting("VSIM_BINDER_WAIT_MS", 5000, 3600 * 1000));
}

int ioTimeoutMillis() {
    return static_cast<int>(numberSetting("VSIM_BINDER_IO_TIMEOUT_MS", 10000, 3600 * 1000));
}

std::string binderDir(bool create) {
    const char* const configured = getenv("VSIM_BINDER_DIR");
    const bool isDefault = configured == NULL || configured[0] == '\0';
    const std::string dir = isDefault ? defaultBinderDir() : std::string(configured);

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

status_t writeFrame(int fd, uint32_t type, uint32_t code, uint32_t flags, const uint8_t* payload,
                    size_t size) {
    uint8_t header[kFrameHeaderSize];
    encodeFrameHeader(FrameHeader{kFrameMagic, type, code, flags, static_cast<uint32_t>(size)},
                      header);
    iovec iov[2] = {{header, sizeof(header)}, {const_cast<uint8_t*>(payload), size}};
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = iov;
    msg.msg_iovlen = size > 0 ? 2 : 1;
    while (msg.msg_iovlen > 0) {
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? TIMED_OUT : DEAD_OBJECT;
        }
        size_t left = static_cast<size_t>(n);
        while (msg.msg_iovlen > 0 && left >= msg.msg_iov[0].iov_len) {
            left -= msg.msg_iov[0].iov_len;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            msg.msg_iov[0].iov_base = static_cast<uint8_t*>(msg.msg_iov[0].iov_base) + left;
            msg.msg_iov[0].iov_len -= left;
        }
    }
    return NO_ERROR;
}

namespace {

// A receive that, with |patienceMs| >= 0, waits through the socket's own shorter receive timeout
// until |patienceMs| have passed since |*start| (taken at the first wait).
ssize_t recvPatiently(int fd, uint8_t* buf, size_t len, int patienceMs, timespec* start,
                      bool* started) {
    for (;;) {
        const ssize_t n = recv(fd, buf, len, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || patienceMs < 0) return n;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!*started) {
            *start = now;
            *started = true;
        }
        const long long waited =
                (now.tv_sec - start->tv_sec) * 1000LL + (now.tv_nsec - start->tv_nsec) / 1000000;
        if (waited >= patienceMs) {
            errno = EAGAIN;
            return -1;
        }
    }
}

// The outcome of a receive that gave |n| (< 1) after |got| bytes of the frame had come.
status_t recvFailure(ssize_t n, size_t got) {
    if (n == 0) return got == 0 ? DEAD_OBJECT : NOT_ENOUGH_DATA;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TIMED_OUT;
    if (errno == ECONNRESET || errno == EPIPE) return got == 0 ? DEAD_OBJECT : NOT_ENOUGH_DATA;
    return UNKNOWN_ERROR;
}

// Reads exactly |len| bytes. The count read so far goes to |*got| whatever the outcome.
status_t readFully(int fd, uint8_t* buf, size_t len, size_t* got, int patienceMs, timespec* start,
                   bool* started) {
    *got = 0;
    while (*got < len) {
        const ssize_t n = recvPatiently(fd, buf + *got, len - *got, patienceMs, start, started);
        if (n <= 0) return recvFailure(n, *got);
        *got += static_cast<size_t>(n);
    }
    return NO_ERROR;
}

}  // namespace

status_t readFrame(int fd, size_t limit, FrameHeader* header, Parcel* payload,
                   std::vector<uint8_t>* pending, int patienceMs) {
    timespec start;
    bool started = false;
    uint8_t buf[kFrameHeaderSize + kReadAhead];
    size_t have = 0;
    if (pending != NULL && !pending->empty()) {
        have = pending->size() < sizeof(buf) ? pending->size() : sizeof(buf);
        memcpy(buf, pending->data(), have);
        pending->erase(pending->begin(), pending->begin() + have);
    }
    while (have < kFrameHeaderSize) {
        const ssize_t n =
                recvPatiently(fd, buf + have, sizeof(buf) - have, patienceMs, &start, &started);
        if (n <= 0) return recvFailure(n, have);
        have += static_cast<size_t>(n);
    }
    status_t err = parseFrameHeader(buf, have, limit, header);
    if (err != NO_ERROR) return err;

    const size_t size = header->size;
    payload->setDataSize(0);
    payload->setDataPosition(0);
    uint8_t* const dst = static_cast<uint8_t*>(payload->writeInplace(size));
    if (dst == NULL) return NO_MEMORY;
    const size_t inBuffer = have - kFrameHeaderSize;
    const size_t taken = inBuffer < size ? inBuffer : size;
    memcpy(dst, buf + kFrameHeaderSize, taken);
    if (taken < inBuffer) {
        if (pending == NULL) return BAD_TYPE;
        pending->insert(pending->begin(), buf + kFrameHeaderSize + taken, buf + have);
    }
    if (taken < size) {
        size_t got;
        err = readFully(fd, dst + taken, size - taken, &got, patienceMs, &start, &started);
        if (err == DEAD_OBJECT) err = NOT_ENOUGH_DATA;  // the header came, so the frame is cut
        if (err != NO_ERROR) return err;
    }
    payload->setDataSize(size);
    payload->setDataPosition(0);
    return NO_ERROR;
}

const char* statusName(status_t err) {
    switch (err) {
        case NO_ERROR:
            return "NO_ERROR";
        case DEAD_OBJECT:
            return "DEAD_OBJECT";
        case NOT_ENOUGH_DATA:
            return "truncated frame";
        case BAD_TYPE:
            return "garbage frame";
        case BAD_VALUE:
            return "BAD_VALUE";
        case FAILED_TRANSACTION:
            return "FAILED_TRANSACTION";
        case TIMED_OUT:
            return "timed out";
        case PERMISSION_DENIED:
            return "PERMISSION_DENIED";
        case UNKNOWN_TRANSACTION:
            return "UNKNOWN_TRANSACTION";
        default:
            return "error";
    }
}

}  // namespace host
}  // namespace android
