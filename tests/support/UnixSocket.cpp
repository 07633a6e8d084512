#include "UnixSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

namespace android {
namespace test {

bool unixAddress(const std::string& path, sockaddr_un* addr, socklen_t* len) {
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // Equal length is refused too, as the terminator needs the last byte: an array of 108 holds a
    // path of at most 107.
    if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

int connectUnix(const std::string& path) {
    sockaddr_un addr;
    socklen_t len;
    if (!unixAddress(path, &addr, &len)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int err;
    do {
        err = connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    } while (err != 0 && errno == EINTR);
    // On failure the descriptor is closed here, since the caller only gets -1.
    if (err != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int listenUnix(const std::string& path, int backlog) {
    sockaddr_un addr;
    socklen_t len;
    if (!unixAddress(path, &addr, &len)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // listen() runs only after bind() succeeded. A path that already exists makes bind() fail.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<int> fillListenQueue(const std::string& path) {
    std::vector<int> queued;
    sockaddr_un addr;
    socklen_t len;
    if (!unixAddress(path, &addr, &len)) return queued;
    while (queued.size() < 4096) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
            close(fd);
            break;
        }
        queued.push_back(fd);
    }
    return queued;
}

bool writeFully(int fd, const void* buf, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    while (len > 0) {
        const ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        // Part of the data may have been written by then; the caller is not told how much.
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool readFully(int fd, void* buf, size_t len) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        const ssize_t n = read(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        // An end of stream before |len| bytes counts as failure, with the bytes read so far left
        // in |buf|.
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool readUntilClosed(int fd, const Deadline& deadline, std::vector<uint8_t>* received) {
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        // Worked out anew each round, so neither a signal nor a peer that sends byte by byte
        // extends the deadline.
        const int left = deadline.remainingMs();
        if (left <= 0) return false;
        const int ready = poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        uint8_t buf[4096];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            // A reset is also the peer closing, so it counts as closed. Bytes received earlier
            // stay in |received| whatever the result.
            return errno == ECONNRESET;
        }
        received->insert(received->end(), buf, buf + n);
    }
}

void keepDialling(const std::string& path, int count, int tickMs, bool drain,
                  const std::function<void(int fd, size_t* progress)>& step) {
    // -1 marks a slot without a connection, so the first pass dials them all.
    std::vector<int> fds(count, -1);
    std::vector<size_t> progress(count, 0);
    char sink[65536];
    for (;;) {
        for (int i = 0; i < count; ++i) {
            if (fds[i] >= 0) {
                if (drain) {
                    // MSG_DONTWAIT ends this once nothing is waiting, instead of blocking the
                    // other slots.
                    while (recv(fds[i], sink, sizeof(sink), MSG_DONTWAIT) > 0) {
                    }
                }
                pollfd p = {fds[i], POLLRDHUP, 0};
                // A timeout of 0 only looks. A peer that hung up frees the slot, which is dialled
                // again in this same pass.
                if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
            if (fds[i] < 0) {
                fds[i] = connectUnix(path);
                // A new connection starts its script from the beginning.
                progress[i] = 0;
                // The slot stays at -1 and is tried again after the next tick.
                if (fds[i] < 0) continue;
                // Lets |step| write to a peer that does not read without stalling the loop.
                fcntl(fds[i], F_SETFL, O_NONBLOCK);
            }
            step(fds[i], &progress[i]);
        }
        usleep(tickMs * 1000);
    }
}

}  // namespace test
}  // namespace android
