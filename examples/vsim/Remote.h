// How vsim reaches a service: the name checked before any call, the binder directory and the
// socket checked for this user, the wait for a service that is not there yet, and a binder that
// keeps the transport's status of every call.
#ifndef VSIM_CLI_REMOTE_H
#define VSIM_CLI_REMOTE_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <vsim/IVSIMService.h>

#include "Cli.h"

namespace android {
namespace cli {

// One bound for all that a command asks of one service, from when it is started: the wait for it
// to appear, the connect, the greeting and every call. On the sockets it is the transport's call
// timeout, set before each step to what is left of it; on the kernel's driver, which has no call
// timeout, check and list keep it themselves (runWithin()).
class Bound {
public:
    // From now on, for |ms| (0: no bound).
    static void start(int ms);
    // What is left of it: at least 1 ms while there is a bound, so that a step that begins past
    // it fails at once instead of waiting for ever; 0 when there is none.
    static int left();
    // Whether there is a bound and it has passed.
    static bool over();
    // Makes what is left the transport's call timeout.
    static void apply();
};

// Passes every call on to the service's binder and keeps the status of the last transaction:
// the proxy builds every request, and where its result is a string or a record, which cannot
// carry a status, this still tells a refusal (PERMISSION_DENIED), a service that went away
// (DEAD_OBJECT) or one that did not answer in time (TIMED_OUT) from the service's own "no".
class StatusBinder : public IBinder {
public:
    explicit StatusBinder(const sp<IBinder>& target) : mTarget(target), mLast(NO_ERROR) {}

    status_t lastStatus() const { return mLast; }

    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;
    status_t dump(int fd, const Vector<String16>& args) override;
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = NULL,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = NULL,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = NULL) override;
    void attachObject(const void* objectID, void* object, void* cleanupCookie,
                      object_cleanup_func func) override;
    void* findObject(const void* objectID) const override;
    void detachObject(const void* objectID) override;

private:
    const sp<IBinder> mTarget;
    status_t mLast;
};

// Exits with a usage error when |name| cannot name a service in |dir|: empty, "." or "..",
// holding '/', ending in ".lock" (the lock files' names), or too long for a socket's address.
// |what| says where the name came from.
void checkServiceName(const std::string& name, const std::string& dir, const char* what);

// Exits when this user cannot reach |dir| or, with a |name|, the service's socket in it: the
// path, its owner and mode are said at once, where a lookup would only find no service.
// |listing| asks for the right to read the directory too.
void checkReachable(const std::string& dir, const std::string& name, bool listing);

// The service |name|, looked for every 50 ms until |waitMs| have passed, or the Bound, with one
// line on stderr once a second has. NULL when it did not appear; exits when it cannot be
// reached.
sp<IBinder> waitForService(const std::string& dir, const std::string& name, int waitMs);

// The interface descriptor that |binder| gives for INTERFACE_TRANSACTION, empty when it gives
// none. A VSIM stub answers only a request that carries its interface token, so that form is
// tried after the plain one.
String16 descriptorOf(const sp<IBinder>& binder, status_t* status);

// Runs |work| on a thread of its own and waits at most |timeoutMs| for it (0: as long as it
// takes), for a transport with no call timeout of its own: on the kernel's driver a call waits as
// on a device, and a stopped service would hold check and list for ever. False when |work| did not
// finish in time: its thread is then left to end with the process (see leave()), holding its own
// references to all it uses, and |*result| is untouched.
template <typename T, typename Work>
bool runWithin(int timeoutMs, Work work, T* result) {
    if (timeoutMs == 0) {
        *result = work();
        return true;
    }
    struct Outcome {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        T value;
    };
    const std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    std::thread([outcome, work]() mutable {
        T value = work();
        std::lock_guard<std::mutex> guard(outcome->lock);
        outcome->value = value;
        outcome->finished = true;
        outcome->done.notify_one();
    }).detach();
    std::unique_lock<std::mutex> guard(outcome->lock);
    if (!outcome->done.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                [&outcome] { return outcome->finished; })) {
        abandonThread();
        return false;
    }
    *result = outcome->value;
    return true;
}

}  // namespace cli
}  // namespace android

#endif  // VSIM_CLI_REMOTE_H
