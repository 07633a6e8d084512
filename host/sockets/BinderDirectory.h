/*
 * Private to the stand-in: the binder directory, where the services' sockets live. A service
 * published under NAME listens on the Unix domain socket NAME there; who may connect is the
 * directory's business (its owner and mode), who may call is the service's (by uid).
 *
 * Whoever can write to the directory can put a socket of his own under a service's name, so
 * neither side uses one that others can write to or replace; the default one must moreover
 * belong to the process's own user or root (one named with VSIM_BINDER_DIR may belong to
 * anyone, a service's user of its own say); and a client talks only to a service that runs as
 * the directory's owner or root.
 */
#ifndef ANDROID_HOST_BINDER_DIRECTORY_H
#define ANDROID_HOST_BINDER_DIRECTORY_H

#include <stdint.h>

#include <string>
#include <vector>

#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {
namespace host {

// The directory of the services' sockets (see binderDirSetting()). With |create| it is made when
// missing. It must not be writable by group or others; one named explicitly must not be
// replaceable by others either (each directory above it belongs to root, its owner or this user,
// and is closed to others or sticky); the default one must belong to this user and be closed to
// others. Empty, with a log line naming its owner and mode (once while the reason stays the
// same), when it cannot be used.
std::string binderDir(bool create);

// |name| as the bytes of a socket's name.
std::string nameOf(const String16& name);

// The socket path of the service |name|, or empty (logged) when |name| cannot name one: empty,
// "." or "..", holding '/' or a NUL, ending in ".lock" (the name of a lock, see claimName()), or
// too long for a socket address.
std::string socketPathFor(const std::string& dir, const String16& name);

// Connects to the service at |path| within |timeoutMs| (0: no bound), sending nothing. -1 with
// errno set when nobody listens there, EAGAIN when its listen queue stayed full; EPERM, logged,
// when its directory cannot be trusted (see binderDir()) or the process that listens runs as
// neither the directory's owner nor root.
int connectTo(const std::string& path, int timeoutMs);

// Reads the greeting that opens a connection (see WireFormat.h) within |timeoutMs| (0: no
// bound), and nothing past it. NO_ERROR with |*code| and |*instance|; DEAD_OBJECT when the peer
// hung up first; TIMED_OUT; BAD_TYPE for what is no greeting; -errno.
status_t takeGreeting(int fd, int timeoutMs, uint32_t* code, uint64_t* instance);

// What opening a connection found.
struct Opened {
    int fd;             // the connection (NO_ERROR; TIMED_OUT when it connected, not greeted yet)
    uint32_t greeting;  // a Greeting: why it was turned away (WOULD_BLOCK)
    uint64_t instance;  // the service instance that greeted; 0 when none did
};

// Connects to the service at |path| and takes its greeting, within |timeoutMs| (0: no bound):
//   NO_ERROR           served: |out->fd| and |out->instance|
//   WOULD_BLOCK        turned away (the connection is closed): |out->greeting| says why
//   DEAD_OBJECT        nobody serves there: no socket, nobody listening, a hang-up unheard
//   TIMED_OUT          no room in its listen queue, or no greeting, in time
//   PERMISSION_DENIED  the directory or the process that listens is not trusted (logged)
//   -errno             this process's own trouble (out of descriptors, say)
status_t openConnection(const std::string& path, int timeoutMs, Opened* out);

// Claims the name |name|, whose socket is |path|, for the rest of this process's life: an
// exclusive flock() of the file PATH.lock beside the socket, which the kernel lets go when the
// process ends (the file stays). Of services started at once under one name, exactly one gets
// past this and goes on to take the socket. status() is ALREADY_EXISTS, logged, when another
// process holds the name, BAD_TYPE, logged, when PATH.lock is not a regular file (it is opened
// without following a link and without waiting, so that a FIFO there does not hold the start),
// else NO_ERROR or -errno. The claim ends with the object unless kept.
class NameClaim {
public:
    NameClaim(const std::string& path, const std::string& name);
    ~NameClaim();
    status_t status() const { return mFd >= 0 ? NO_ERROR : mStatus; }
    // Holds the lock until the process ends (its descriptor is close-on-exec).
    void keep() { mFd = -1; }

private:
    NameClaim(const NameClaim&);
    NameClaim& operator=(const NameClaim&);

    int mFd;
    status_t mStatus;
};

// Makes |path| free for the service |name| to listen on. A socket left behind by a service that
// is gone is removed; a live one is not, nor anything that is not a socket: ALREADY_EXISTS then,
// logged.
status_t reclaimSocketPath(const std::string& path, const std::string& name);

// Appends the names of the sockets in |dir| on which a service listens now. A socket whose
// service is gone stays until the name is published again, and is left out.
void listeningNames(const std::string& dir, std::vector<std::string>* out);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_BINDER_DIRECTORY_H
