#include "PingPong.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/UnixSocket.h"

namespace android {
namespace bench {

namespace {

// The parent's ends of every peer started so far: a child closes them, so that a peer sees the
// end of its own socket when the parent closes it, not only when every other peer has gone.
std::vector<int> sParentEnds;

// As test::readFully(), taking the credentials that come with each piece.
bool readAllWithCredentials(int fd, uint8_t* p, size_t len) {
    union {
        cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(ucred))];
    } control;
    while (len > 0) {
        iovec iov = {p, len};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.bytes;
        msg.msg_controllen = sizeof(control.bytes);
        const ssize_t n = recvmsg(fd, &msg, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        const cmsghdr* const c = CMSG_FIRSTHDR(&msg);
        if (c == NULL || c->cmsg_type != SCM_CREDENTIALS) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

PingPongPeer::PingPongPeer(size_t request, bool credentials)
    : mRequest(request),
      mCredentials(credentials),
      mFd(-1),
      mChild(-1),
      mOut(request > kPingPongReply ? request : kPingPongReply, 0x5a),
      mIn(request > kPingPongReply ? request : kPingPongReply, 0) {}

PingPongPeer::~PingPongPeer() {
    if (mFd >= 0) close(mFd);  // the child sees the end and exits
    if (mChild > 0) test::waitChild(mChild);
}

bool PingPongPeer::start() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const int on = 1;
    if (mCredentials && setsockopt(fds[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    // The buffers exist before fork(): the child only reads and writes them.
    mChild = test::startChild([&] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        for (int fd : sParentEnds) close(fd);
        return answer(fds[1]);
    });
    close(fds[1]);
    if (mChild < 0) {
        close(fds[0]);
        return false;
    }
    mFd = fds[0];
    sParentEnds.push_back(mFd);
    return true;
}

int PingPongPeer::answer(int fd) {
    for (;;) {
        const bool got = mCredentials ? readAllWithCredentials(fd, mIn.data(), mRequest)
                                      : test::readFully(fd, mIn.data(), mRequest);
        if (!got || !test::writeFully(fd, mOut.data(), kPingPongReply)) return 0;
    }
}

bool PingPongPeer::roundTrip() {
    return test::writeFully(mFd, mOut.data(), mRequest) &&
           test::readFully(mFd, mIn.data(), kPingPongReply);
}

}  // namespace bench
}  // namespace android
