/*
 * Private to the stand-in: the kernel's binder driver as this process's transport, used when
 * VSIM_BINDER_DEVICE (or the program's --binder-device) names its device. The device is opened
 * once per process (a child after fork() opens its own); every thread talks to it through
 * BINDER_WRITE_READ with command buffers of its own. The driver carries the transactions, the
 * binder objects in them and the references to them, the death notices, and asks for the pool's
 * threads; nothing of the socket transport is involved.
 */
#ifndef ANDROID_HOST_DRIVER_H
#define ANDROID_HOST_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <binder/BpBinder.h>
#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>

#include "Commands.h"

namespace android {
namespace host {

class DriverRef;
struct DriverThread;

class Driver {
public:
    // The size of the receive buffer the process maps, as API 23's ProcessState maps it.
    static const size_t kMapSize = 1024 * 1024 - 8 * 1024;
    // The pool's limit until the process sets one.
    static const size_t kDefaultMaxThreads = 15;

    // This process's driver, opened at the first use with the device |path|. NULL when it cannot
    // be used; openError() says why, naming the device.
    static Driver* self(const std::string& path);
    static const std::string& openError();

    // Sends |data| to |handle| and waits for the reply (not for a one-way call). DEAD_OBJECT for
    // a binder whose process is gone, FAILED_TRANSACTION for one the driver could not deliver,
    // the service's status for a status reply; INVALID_OPERATION for a parcel that holds a binder
    // that cannot cross processes.
    status_t transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags);

    // The process's one reference to |handle|, made (holding a strong reference on the handle
    // for its life) when there is none.
    sp<IBinder> proxyFor(uint32_t handle);
    // A reference that goes lets its handle's entry go, if the entry is still its own.
    void forgetProxy(uint32_t handle, const BpBinder* proxy);

    // Writes one command on |handle| (BC_INCREFS, BC_ACQUIRE, BC_RELEASE, BC_DECREFS) and hands
    // it to the driver at once.
    void writeRef(uint32_t cmd, uint32_t handle) { writeRefs(cmd, 0, handle); }
    // Two of them in one write; a |second| of 0 is none.
    void writeRefs(uint32_t first, uint32_t second, uint32_t handle);
    // Asks for (BC_REQUEST_DEATH_NOTIFICATION) or takes back (BC_CLEAR_DEATH_NOTIFICATION) the
    // death notice of |handle|, under |cookie|.
    void writeDeath(uint32_t cmd, uint32_t handle, uint64_t cookie);
    // Death notices come back by a cookie of this table, never by a pointer.
    uint64_t addDeath(const wp<BpBinder>& who, DriverRef* ref);
    void removeDeath(uint64_t cookie);

    void startThreadPool();
    // Death notices reach only the pool's threads: starts the pool if the process has none.
    void ensurePool();
    status_t setMaxThreads(size_t maxThreads);
    // Serves on the calling thread until the driver fails (BC_ENTER_LOOPER, or
    // BC_REGISTER_LOOPER for a thread the driver asked for).
    void joinThreadPool(bool isMain);

    // Makes this process the device's context manager, every transaction to handle 0 going to
    // |object|: -EBUSY while another process is.
    status_t becomeContextManager(const sp<IBinder>& object);

    const std::string& path() const { return mPath; }
    int fd() const { return mFd; }

private:
    struct Death {
        wp<BpBinder> who;
        DriverRef* ref;  // lives as long as |who|
    };

    Driver(const std::string& path, int fd, void* map);
    Driver(const Driver&);
    Driver& operator=(const Driver&);

    static Driver* open(const std::string& path, std::string* error);
    static void forkChild();

    DriverThread& thread();
    status_t talk(DriverThread& t, bool receive);
    void flush(DriverThread& t);
    status_t waitForResponse(DriverThread& t, Parcel* reply, bool expectReply);
    status_t takeReply(DriverThread& t, const binder_transaction_data& tr, Parcel* reply);
    void execute(DriverThread& t, uint32_t cmd, const ReturnArg& arg);
    void serve(DriverThread& t, const binder_transaction_data& tr);
    void sendReply(DriverThread& t, const Parcel& reply, status_t err, binder_uintptr_t request);
    void deathArrived(uint64_t cookie);
    // BR_RELEASE: the driver lets go of an object of this process. Not inlined, so that the one
    // false report of ThreadSanitizer it gives names it (scripts/tsan.supp).
    __attribute__((noinline)) void releaseObject(uintptr_t cookie);
    void spawnLocked(bool isMain);
    status_t fromDriver(Parcel* parcel, const binder_transaction_data& tr);

    const std::string mPath;
    const int mFd;
    void* const mMap;

    std::mutex mLock;  // the tables and the pool's state
    std::map<uint32_t, wp<BpBinder>> mProxies;
    std::map<uint64_t, Death> mDeaths;
    uint64_t mNextDeath = 1;
    bool mPoolStarted = false;
    size_t mThreadSeq = 0;
    sp<IBinder> mContextObject;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DRIVER_H
