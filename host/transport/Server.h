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
#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <utils/Errors.h>

namespace android {
namespace host {

class Server {
public:
    static Server& self();

    // Listens at |path| and serves |binder| there as |name|. ALREADY_EXISTS when this process
    // published |name| already, when something other than a socket is at |path| or a running
    // service listens there (one that bound it first, too); -errno when the socket cannot be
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

private:
    struct Endpoint;

    Server();
    Server(const Server&);
    Server& operator=(const Server&);

    void arm(Endpoint* e, int op);
    void accept(Endpoint* listener);
    bool serveWhileBusy(Endpoint* e);
    bool stick();
    bool serveFrames(Endpoint* e);
    bool serveOne(Endpoint* e);
    void drop(Endpoint* e);

    const int mEpoll;
    std::mutex mLock;
    std::map<std::string, sp<IBinder>> mServices;
    std::atomic<int> mThreads{0};  // in serve()
    std::atomic<int> mSticky{0};   // of those, staying with a connection
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_SERVER_H
