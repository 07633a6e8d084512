// A client of the kernel's binder driver that speaks its ioctls directly, as a hostile local
// process would, without the stand-in: for the tests and the load tool's attacks on the driver.
// It can leave a call unread, hand over binders it never serves (or serves with answers of its
// own) and descriptors the receiver did not ask for, which the stand-in's own API never does.
#ifndef VSIM_TESTING_RAW_BINDER_H
#define VSIM_TESTING_RAW_BINDER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <linux/android/binder.h>
#include <utils/Errors.h>

namespace android {
namespace test {

// A transaction's bytes and the offsets of the objects in them.
struct RawParcel {
    std::vector<uint8_t> data;
    std::vector<binder_size_t> offsets;

    void putInt32(int32_t v);
    void putString16(const std::string& s);  // as Parcel::writeString16 of the ASCII |s|
    void putToken(const char* descriptor);   // as Parcel::writeInterfaceToken
    // A binder of this process, by the two numbers the driver takes for it: nothing serves it
    // but RawBinder::serveOne().
    void putBinder(uint64_t ptr, uint64_t cookie);
    void putFd(int fd);
    void putBytes(size_t count, uint8_t value);  // |count| bytes of |value|, padded to 4
};

// A transaction that reached a binder of this process.
struct RawIncoming {
    uint32_t code;
    uint32_t flags;
    pid_t senderPid;
    uid_t senderUid;
};

class RawBinder {
public:
    // Opens |device| and maps its receive buffer; ok() tells whether that worked.
    explicit RawBinder(const char* device);
    ~RawBinder();
    bool ok() const { return mFd >= 0; }
    // Its device, for a caller that talks to the driver itself (a benchmark's floor).
    int fd() const { return mFd; }

    // Sends a transaction to |handle|. One-way, it returns once the driver took it: NO_ERROR,
    // DEAD_OBJECT or FAILED_TRANSACTION. Otherwise, with |reply|, it waits for the reply and
    // copies it there (its buffer is freed), or gives the status of a status reply, or those of
    // the driver; without |reply| it leaves the reply unread, as a process that never reads does.
    // The handles a reply brings are held (BC_ACQUIRE) for good.
    status_t transact(uint32_t handle, uint32_t code, const RawParcel& data, uint32_t flags,
                      RawParcel* reply);

    // The service manager's: CHECK_SERVICE of |name|, the handle or -1; ADD_SERVICE of a binder
    // of this process (see RawParcel::putBinder), its status, or NO_ERROR without waiting when
    // |waitForReply| is false.
    int32_t checkService(const std::string& name);
    status_t addService(const std::string& name, uint64_t ptr, uint64_t cookie, bool waitForReply);
    // Takes (BC_ACQUIRE) and lets go (BC_RELEASE) of a handle, as references do.
    void acquire(uint32_t handle);
    void release(uint32_t handle);

    // Serves the binders this process handed out, from the calling thread (which tells the driver
    // it serves at its first call): waits up to |timeoutMs| for a transaction to one of them,
    // answers a synchronous one with |reply|, frees its buffer and says what came in |*in|. False
    // when none came in time. Serve from one thread only.
    bool serveOne(int timeoutMs, const RawParcel& reply, RawIncoming* in);

private:
    RawBinder(const RawBinder&);
    RawBinder& operator=(const RawBinder&);

    status_t write(const std::vector<uint8_t>& commands);
    status_t readUntilDone(bool oneway, RawParcel* reply);

    int mFd;
    void* mMap;
    bool mServing;
};

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_RAW_BINDER_H
