/*
 * Private to the stand-in: what one thread says to the kernel's binder driver, as API 23's
 * IPCThreadState says it: the commands it writes (BC_*) and the returns it reads (BR_*) with
 * BINDER_WRITE_READ, in buffers of its own. A transaction that arrives while the thread waits
 * for its own reply is served on it, with the same buffers.
 */
#ifndef ANDROID_HOST_DRIVER_THREAD_H
#define ANDROID_HOST_DRIVER_THREAD_H

#include <stdint.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>

#include "Commands.h"

namespace android {
namespace host {

class DriverProcess;

class DriverThread {
public:
    // The calling thread's, with |process|: its buffers start anew when it last talked to
    // another one (a child after fork() opens its own, a unit test has a fake).
    static DriverThread& current(DriverProcess* process);

    // A thread that ends tells the driver, which would otherwise keep its state for the thread
    // id's next owner.
    ~DriverThread();

    // Sends |data| to |handle| and waits for the reply (not for a one-way call). DEAD_OBJECT for
    // a binder whose process is gone, FAILED_TRANSACTION for one the driver could not deliver,
    // the service's status for a status reply; INVALID_OPERATION for a parcel that holds a binder
    // that cannot cross processes.
    status_t transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags);

    // Writes one command on |handle| (BC_INCREFS, BC_ACQUIRE, BC_RELEASE, BC_DECREFS) and hands
    // it to the driver at once; a |second| of 0 is none.
    void writeRefs(uint32_t first, uint32_t second, uint32_t handle);
    // Asks for (BC_REQUEST_DEATH_NOTIFICATION) or takes back (BC_CLEAR_DEATH_NOTIFICATION) the
    // death notice of |handle|, under |cookie|.
    void writeDeath(uint32_t cmd, uint32_t handle, uint64_t cookie);

    // Serves on this thread until the driver fails (BC_ENTER_LOOPER, or BC_REGISTER_LOOPER for a
    // thread the driver asked for).
    void joinThreadPool(bool isMain);

    // Sends what waits to be sent now (the free of the last reply's buffer, which otherwise goes
    // with this thread's next command), as the device's IPCThreadState::flushCommands() does.
    void flushCommands() { flush(); }

private:
    DriverThread() {}
    DriverThread(const DriverThread&);
    DriverThread& operator=(const DriverThread&);

    status_t talk(bool receive);
    void flush();
    status_t waitForResponse(Parcel* reply, bool expectReply);
    status_t takeReply(const binder_transaction_data& tr, Parcel* reply);
    void execute(uint32_t cmd, const ReturnArg& arg);
    void executeTransaction(const binder_transaction_data& tr);
    void queueOneway(const binder_transaction_data& tr, const sp<IBinder>& target);
    void runOneway(IBinder* binder);
    // The reply and then the request's buffer, in one write: |readInPlace|, when the request was,
    // gives it back.
    void sendReply(const Parcel& reply, status_t err, const binder_transaction_data& request,
                   Parcel* readInPlace);
    void readInPlace(Parcel* parcel, const binder_transaction_data& tr);
    static void releaseInPlace(const uint8_t* data, void* cookie);
    void freeBuffer(const binder_transaction_data& tr);
    void closeDescriptors(const binder_transaction_data& tr);
    // BR_RELEASE: the driver lets go of an object of this process. Not inlined, so that the one
    // false report of ThreadSanitizer it gives names it (scripts/tsan.supp).
    __attribute__((noinline)) void releaseObject(uintptr_t cookie);
    status_t fromDriver(Parcel* parcel, const binder_transaction_data& tr);

    DriverProcess* mProcess = NULL;
    CommandBuffer mOut;
    ReturnReader mIn;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DRIVER_THREAD_H
