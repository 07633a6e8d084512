/*
 * Private to the stand-in: the service side of its socket transport. The listening sockets of
 * the services this process published, the connections of their clients, and the serving of
 * their transactions on the threads of the process's Binder pool (ProcessState starts them).
 */
#ifndef ANDROID_HOST_SERVER_H
#define ANDROID_HOST_SERVER_H

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <utils/Errors.h>

#include "OnewayQueue.h"

namespace android {
namespace host {

class Server {
public:
    static Server& self();

    // Listens at |path| and serves |binder| there as |name|. ALREADY_EXISTS when this process
    // published |name| already, when something other than a socket is at |path| or a running
    // service listens there (one that bound it first, too); BAD_TYPE when its lock file is not a
    // regular file; INVALID_OPERATION once shutDown() ran; -errno when the socket cannot be
    // made, bound or listened on.
    status_t publish(const std::string& path, const std::string& name, const sp<IBinder>& binder);

    // A service that this process published, or NULL.
    sp<IBinder> localService(const std::string& name);
    void localServiceNames(std::vector<std::string>* out);

    // Hands |fd| to the pool: whenever it is readable, one Binder thread runs |ready| and then
    // waits on it again. For the death watch's set of connections (DeathWatch.cpp).
    void watchReady(int fd, void (*ready)());

    // Makes the calling thread one that serves: it waits for the next connection or frame and
    // handles it, for as long as the process lives.
    void serve();

    // Stops accepting, removes the sockets, closes the connections that carry nothing, and waits
    // up to |graceMs| for the transactions under way. True when none is left.
    bool shutDown(int graceMs);

private:
    struct Endpoint;
    struct UidConnections {
        int count;
        bool refusing;  // logged that it holds the most it may
    };
    enum Next { NEXT_FRAME, LET_GO };

    Server();
    Server(const Server&);
    Server& operator=(const Server&);

    void arm(Endpoint* e, uint32_t events, int op);
    void startTicking();
    void tick();
    void acceptFrom(Endpoint* listener);
    int turnAway(Endpoint* listener);
    void pause(Endpoint* listener);
    void troubleBegins(const Endpoint* listener, int err);
    void admit(Endpoint* listener, int fd);
    void serveConnection(Endpoint* e);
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
    void freed(size_t capacity);
    void runOneway(IBinder* binder);
    bool stick();
    static bool mayStay(const Endpoint* e);
    void drop(Endpoint* e);

    const int mEpoll;
    std::mutex mLock;  // the tables below, the reserve descriptor and the timer's state
    std::map<std::string, sp<IBinder>> mServices;
    std::vector<Endpoint*> mListeners;
    std::set<Endpoint*> mConnections;
    std::map<uid_t, UidConnections> mPerUid;
    Endpoint* mTimer;
    bool mTicking;
    int mReserveFd;  // given up to accept and close a client when descriptors run out
    // Accepting fails (out of descriptors, memory): from the first failure to the next accept.
    // Logged at most once a minute, however often it comes and goes.
    bool mTrouble;
    bool mTroubleLogged;
    long long mTroubleLoggedMs;
    unsigned mTurnedAway;
    OnewayQueue mOneway;
    std::atomic<bool> mStopping{false};
    std::atomic<bool> mTrim{false};  // a large buffer was freed since the last tick
    long long mTrimmedMs = 0;        // the last trim; only the timer's one thread at a time
    std::atomic<int> mInFlight{0};   // transactions taken and not yet answered or run
    std::atomic<int> mThreads{0};    // in serve()
    std::atomic<int> mSticky{0};     // of those, staying with a connection
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_SERVER_H
