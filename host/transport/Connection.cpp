#include "Connection.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

namespace android {
namespace host {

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

const char* frameErrorName(status_t err) {
    switch (err) {
        case NOT_ENOUGH_DATA:
            return "truncated frame";
        case BAD_TYPE:
            return "garbage frame";
        case TIMED_OUT:
            return "timed out";
        default:
            return "error";
    }
}

status_t peerCredentials(int fd, pid_t* pid, uid_t* uid) {
    ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -errno;
    *pid = cred.pid;
    *uid = cred.uid;
    return NO_ERROR;
}

void setTimeouts(int fd, int receiveMs, int sendMs) {
    const timeval receive = {receiveMs / 1000, (receiveMs % 1000) * 1000};
    const timeval send = {sendMs / 1000, (sendMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
}

}  // namespace host
}  // namespace android
