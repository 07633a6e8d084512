// Unix-domain stream sockets by hand: a connection straight to a service's socket, for what no
// proxy would send, and whole reads and writes.
#ifndef VSIM_TESTING_UNIX_SOCKET_H
#define VSIM_TESTING_UNIX_SOCKET_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <functional>
#include <string>
#include <vector>

#include "Deadline.h"

namespace android {
namespace test {

// Fills |addr| and |len| for the socket at |path|; false when the path does not fit.
bool unixAddress(const std::string& path, sockaddr_un* addr, socklen_t* len);

// A close-on-exec stream connection to the socket at |path|, or -1.
int connectUnix(const std::string& path);

// A close-on-exec stream socket bound to |path| and listening, or -1: a fake service.
int listenUnix(const std::string& path, int backlog = 8);

// Connects to the socket at |path| without blocking until the listen queue of a service that
// accepts nothing is full, and returns the connections (at most 4096), to be closed by the caller.
std::vector<int> fillListenQueue(const std::string& path);

// All |len| bytes, retrying after EINTR; false when the peer went away or on an error.
bool writeFully(int fd, const void* buf, size_t len);
bool readFully(int fd, void* buf, size_t len);

// Keeps what the peer sends until it closes |fd| (true; a reset counts as closing) or until
// |deadline| passes (false).
bool readUntilClosed(int fd, const Deadline& deadline, std::vector<uint8_t>* received);

// What an attacker does: keeps |count| non-blocking connections to |path| open for good, dialling
// again for each that the peer closes, and calls |step| on each every |tickMs|. |step| gets a
// number of the connection's own, 0 on each new one (how much of a frame it sent, say). With
// |drain|, what the peer sends is read and dropped; without, it stays unread.
[[noreturn]] void keepDialling(const std::string& path, int count, int tickMs, bool drain,
                               const std::function<void(int fd, size_t* progress)>& step);

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_UNIX_SOCKET_H
