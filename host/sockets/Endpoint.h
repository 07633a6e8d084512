/*
 * Private to the stand-in: what the socket server's epoll set holds, one entry a descriptor: a
 * listening socket, a client's connection, the timer, or a descriptor handed over to the pool
 * (the death watch's set). Exactly one thread at a time owns an entry: the one that the one-shot
 * set woke for it.
 */
#ifndef ANDROID_HOST_ENDPOINT_H
#define ANDROID_HOST_ENDPOINT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "Connection.h"

namespace android {
namespace host {

// What a connection waits for in the set.
enum Waiting { WAIT_NONE, WAIT_IDLE, WAIT_FRAME, WAIT_REPLY };

struct Endpoint {
    enum Kind { LISTENER, CONNECTION, TIMER, WATCH };

    Endpoint(Kind k, int f, const sp<IBinder>& b, const std::string& n)
        : kind(k), fd(f), binder(b), name(n), rx(true, true) {}
    ~Endpoint() { delete request; }

    const Kind kind;
    const int fd;
    const sp<IBinder> binder;
    const std::string name;

    // A listening socket: its path and the socket file it bound there.
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    bool paused = false;    // not accepting for now; the timer re-arms it (the server's lock)
    uint64_t instance = 0;  // this publication's number, which every greeting carries

    // A connection: its peer as it connected, for the count per uid (and whether it counts with
    // the uids granted nothing); the sender of its last frame, for log lines.
    pid_t pid = 0;
    uid_t uid = 0;
    bool ungranted = false;
    Sender last = {0, 0};
    FrameReceiver rx;
    Parcel* request = new Parcel;
    std::vector<uint8_t> out;  // what the client has not taken yet of a reply
    size_t outAt = 0;
    bool outInFlight = false;  // that reply ends a transaction still counted as in flight
    long long frameStartMs = 0;
    bool closing = false;  // past its idle timeout: what came is served, then it goes

    // What it waits for in the epoll set, and since when; set by its owner, read by the timer,
    // which sets |expired| and shuts the socket down to wake it.
    std::atomic<int> waiting{WAIT_NONE};
    std::atomic<long long> sinceMs{0};
    std::atomic<int> expired{WAIT_NONE};

    // A descriptor handed over by watchReady(): what to run when it is readable.
    void (*ready)() = NULL;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_ENDPOINT_H
