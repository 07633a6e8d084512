// The floor of every cross-process figure: a plain blocking ping-pong between two processes over
// an AF_UNIX stream socket pair. One side writes a request of N bytes and reads a 64-byte reply
// with write() and read(); the other reads the N bytes and writes the 64. No framing, no
// threads, no polling: what any transport over such a socket has to pay at least.
#ifndef VSIM_BENCH_PING_PONG_H
#define VSIM_BENCH_PING_PONG_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

namespace android {
namespace bench {

const size_t kPingPongReply = 64;

class PingPongPeer {
public:
    // With |credentials| the answering side sets SO_PASSCRED and takes each request with
    // recvmsg(), so that the kernel hands it the sender's credentials with every message: what
    // learning the caller per transaction costs at the socket.
    PingPongPeer(size_t request, bool credentials);
    ~PingPongPeer();

    // Forks the answering process. Call while this process has one thread.
    bool start();
    bool ok() const { return mFd >= 0; }
    size_t request() const { return mRequest; }

    // One request and its reply.
    bool roundTrip();

private:
    PingPongPeer(const PingPongPeer&) = delete;
    PingPongPeer& operator=(const PingPongPeer&) = delete;

    int answer(int fd);

    const size_t mRequest;
    const bool mCredentials;
    int mFd;
    pid_t mChild;
    std::vector<uint8_t> mOut;
    std::vector<uint8_t> mIn;
};

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_PING_PONG_H
