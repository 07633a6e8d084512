/*
 * Private to the stand-in: the kernel's binder driver as this process's transport, the part that
 * is the process's, as API 23's ProcessState holds it: the device, opened once per process (a
 * child after fork() opens its own), its receive buffer mapped, the one reference per handle
 * (DriverRef.h), the death notices asked for, the pool's threads and the context object. What a
 * thread says to the device is DriverThread's (DriverThread.h). Nothing of the socket transport
 * is involved.
 */
#ifndef ANDROID_HOST_DRIVER_PROCESS_H
#define ANDROID_HOST_DRIVER_PROCESS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>

#include <binder/BpBinder.h>
#include <binder/IBinder.h>
#include <utils/Errors.h>

#include "Syscalls.h"
#include "base/DeviceLimits.h"
#include "base/OnewayQueue.h"

namespace android {
namespace host {

class DriverRef;
class DriverThread;

class DriverProcess {
public:
    // The size of the receive buffer the process maps, as API 23's ProcessState maps it.
    static const size_t kMapSize = kReceiveBufferSize;

    // This process's, opened at the first call on binderDevicePath() with the kernel's calls.
    // NULL when it cannot be used: the reason, naming the device, goes to |*why| when given,
    // else to the log, once.
    static DriverProcess* self(std::string* why = NULL);
    // This process's if it is open, without opening it.
    static DriverProcess* opened();

    // Opens |path| through |sys| (read-write, close-on-exec), checks the protocol, sets the
    // pool's limit and maps the receive buffer: what self() does with the kernel, and a unit
    // test with a fake driver. NULL with |*error| naming the device.
    static DriverProcess* open(Syscalls& sys, const std::string& path, std::string* error);

    Syscalls& sys() const { return mSys; }
    int fd() const { return mFd; }
    const std::string& path() const { return mPath; }
    // Whether this process opened it: in a child after fork() the parent's names nothing.
    bool ownedHere() const;

    // The calling thread's commands to this device.
    DriverThread& thread();

    // The process's one reference to |handle|, made (holding a strong reference on the handle
    // for its life) when there is none.
    sp<IBinder> proxyFor(uint32_t handle);
    // A reference that goes lets its handle's entry go, if the entry is still its own.
    void forgetProxy(uint32_t handle, const BpBinder* proxy);

    // Death notices come back by a cookie of this table, never by a pointer.
    uint64_t addDeath(const wp<BpBinder>& who, DriverRef* ref);
    void removeDeath(uint64_t cookie);
    // BR_DEAD_BINDER: tells the reference of |cookie|, if it is still linked.
    void deathArrived(uint64_t cookie);

    void startThreadPool();
    // Death notices reach only the pool's threads: starts the pool if the process has none.
    void ensurePool();
    // BR_SPAWN_LOOPER: one more pool thread.
    void spawnLooper();
    status_t setMaxThreads(size_t maxThreads);
    // Serves on the calling thread until the device fails.
    void joinThreadPool(bool isMain);

    // Makes this process the device's context manager, every transaction to handle 0 going to
    // |object|: -EBUSY while another process is.
    status_t becomeContextManager(const sp<IBinder>& object);
    sp<IBinder> contextObject();

    // The one-way calls taken out of the receive buffer and not yet run: those to one binder one
    // at a time, each sender's in order, the senders' in turn.
    OnewayQueue& oneway() { return mOneway; }

    // Where the driver puts what this process receives.
    bool inMapping(const void* p, size_t size) const;

private:
    struct Death {
        wp<BpBinder> who;
        DriverRef* ref;  // lives as long as |who|
    };

    DriverProcess(Syscalls& sys, const std::string& path, int fd, void* map);
    DriverProcess(const DriverProcess&);
    DriverProcess& operator=(const DriverProcess&);

    static void forkChild();
    void spawn(bool isMain);

    Syscalls& mSys;
    const std::string mPath;
    const int mFd;
    void* const mMap;
    const pid_t mPid;

    std::mutex mLock;  // the tables and the pool's state
    std::map<uint32_t, wp<BpBinder>> mProxies;
    std::map<uint64_t, Death> mDeaths;
    uint64_t mNextDeath = 1;
    bool mPoolStarted = false;
    sp<IBinder> mContextObject;
    OnewayQueue mOneway;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DRIVER_PROCESS_H
