/*
 * Private to the stand-in: the frames of the socket server's connections. A Binder thread that
 * the server's epoll set woke for a connection hands it here: its frames are received, their
 * transactions run (one-way ones through the queue that keeps each binder's order), their
 * answers sent, and the connection goes back to the set, to wait there (idle, in the middle of a
 * frame, or for its client to take a reply), not in a thread.
 */
#ifndef ANDROID_HOST_FRAME_SERVER_H
#define ANDROID_HOST_FRAME_SERVER_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include <binder/IBinder.h>
#include <utils/Errors.h>

#include "base/OnewayQueue.h"

namespace android {
namespace host {

struct Endpoint;

// What the frames need of the set that holds the connections (Server).
class ConnectionSet {
public:
    // Hands |e| back to the set, to wake a thread for it on |events|.
    virtual void rearm(Endpoint* e, uint32_t events) = 0;
    // Closes |e| and forgets it.
    virtual void drop(Endpoint* e) = 0;
    // |e| is hung up for what its client sent or failed to take in time (a frame beyond its
    // share, garbage, a deadline passed): its uid, if granted nothing, is held back. Called
    // before the client can see anything of it, a refusal or the hang-up itself.
    virtual void holdBack(const Endpoint* e) = 0;
    // A buffer of |capacity| bytes was freed: the heaps may want trimming.
    virtual void freed(size_t capacity) = 0;
    // Stopping: nothing new is read.
    virtual bool stopping() const = 0;

protected:
    virtual ~ConnectionSet() {}
};

class FrameServer {
public:
    explicit FrameServer(ConnectionSet& set);

    // Serves |e|, which the set woke this thread for, until it waits again or is dropped.
    void serve(Endpoint* e);

    // A thread of the pool begins or ends serving: a thread stays with a connection only while
    // another is left to watch the set.
    void threadJoined() { mThreads.fetch_add(1); }
    void threadLeft() { mThreads.fetch_sub(1); }
    // Transactions taken and not yet answered or run.
    int inFlight() const { return mInFlight.load(); }
    // |e| is going: a reply it still held counts no more.
    void dropped(Endpoint* e);

private:
    enum Next { NEXT_FRAME, LET_GO };

    FrameServer(const FrameServer&);
    FrameServer& operator=(const FrameServer&);

    void serveFrames(Endpoint* e, bool mayWait);
    Next handleFrame(Endpoint* e);
    Next answer(Endpoint* e, uint32_t seq, status_t status, const uint8_t* payload, size_t size,
                bool inFlight);
    status_t flush(Endpoint* e);
    void waitForRead(Endpoint* e);
    void waitForWrite(Endpoint* e);
    void releaseBuffer(Endpoint* e);
    void refuse(Endpoint* e, status_t err);
    void logRefusal(const Endpoint* e);
    void runOneway(IBinder* binder);
    bool stick();
    static bool mayStay(const Endpoint* e);

    ConnectionSet& mSet;
    OnewayQueue mOneway;
    std::atomic<int> mInFlight{0};  // transactions taken and not yet answered or run
    std::atomic<int> mThreads{0};   // serving
    std::atomic<int> mSticky{0};    // of those, staying with a connection
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_FRAME_SERVER_H
