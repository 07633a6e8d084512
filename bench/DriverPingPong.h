// The floor of the cross-process figures on the kernel's binder driver: a ping-pong on the
// driver's own ioctls, as lean as the driver allows. The answering process frees the request and
// replies in one write, reads in the same ioctl and waits for the next request in a second: two
// ioctls a call. A caller sends its transaction and reads the reply in one ioctl, its last
// reply's buffer freed in the same write: one ioctl a call. No parcel, no pool management, no
// lock: what any transport on the driver has to pay at least, for the request and reply sizes of
// the call it stands beside.
#ifndef VSIM_BENCH_DRIVER_PING_PONG_H
#define VSIM_BENCH_DRIVER_PING_PONG_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <vector>

#include "support/RawBinder.h"

namespace android {
namespace bench {

// The answering process: a raw object registered with the context manager, served by
// kDriverFloorThreads looper threads, each replying with as many bytes as the request's code
// asks for: as many as a service's pool may have on a device, its main thread included.
const int kDriverFloorThreads = 16;

// Forks it, on the device VSIM_BINDER_DEVICE names. Call while this process has one thread.
bool startDriverFloor();
void stopDriverFloor();
bool driverFloorRuns();

// One caller, with a device descriptor of its own (a process of its own to the driver).
class DriverPingPong {
public:
    DriverPingPong(size_t request, size_t reply);
    // One of several callers that share |driver|'s descriptor: threads of one process.
    DriverPingPong(const std::shared_ptr<test::RawBinder>& driver, size_t request, size_t reply);

    // From now on every call first copies its request into a buffer of its own, as any parcel
    // takes a copy of what is written into it: what that copy costs on this machine.
    void copyEachRequest() { mCopy = true; }
    bool ok() const { return mHandle >= 0; }

    // One request and its reply.
    bool roundTrip();

private:
    DriverPingPong(const DriverPingPong&) = delete;
    DriverPingPong& operator=(const DriverPingPong&) = delete;

    std::shared_ptr<test::RawBinder> mDriver;
    int32_t mHandle;
    const size_t mReply;
    std::vector<uint8_t> mRequest;
    uint64_t mLastReply;  // the buffer to free with the next call; 0 for none
    bool mCopy = false;
};

}  // namespace bench
}  // namespace android

#endif  // VSIM_BENCH_DRIVER_PING_PONG_H
