/*
 * Private to the stand-in: the service side of its socket transport. The listening sockets of
 * the services this process published and the connections of their clients, all in one epoll set
 * that the threads of the process's Binder pool wait on; who gets in is Admission's business, what
 * comes on a connection FrameServer's; the deadlines and the heaps' trimming are a timer's in the
 * same set.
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

#include "Admission.h"
#include "FrameServer.h"

namespace android {
namespace host {

struct Endpoint;

class Server : public ConnectionSet {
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
    Server();
    Server(const Server&);
    Server& operator=(const Server&);

    void arm(Endpoint* e, uint32_t events, int op);
    void startTicking();
    void tick();
    void acceptFrom(Endpoint* listener);
    void pause(Endpoint* listener);
    void serveNew(Endpoint* listener, const Admitted& client);

    // What the frames need of the set.
    void rearm(Endpoint* e, uint32_t events) override;
    void drop(Endpoint* e) override;
    void holdBack(const Endpoint* e) override;
    void freed(size_t capacity) override;
    bool stopping() const override { return mStopping.load(); }

    const int mEpoll;
    std::mutex mLock;  // the tables below and the timer's state
    std::map<std::string, sp<IBinder>> mServices;
    std::vector<Endpoint*> mListeners;
    std::set<Endpoint*> mConnections;
    Endpoint* mTimer;
    bool mTicking;
    Admission mAdmission;
    FrameServer mFrames{*this};
    std::atomic<bool> mStopping{false};
    std::atomic<bool> mTrim{false};  // a large buffer was freed since the last tick
    long long mTrimmedMs = 0;        // the last trim; only the timer's one thread at a time
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_SERVER_H
