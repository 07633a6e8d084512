#include "DriverPingPong.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <linux/android/binder.h>

#include "support/ChildProcess.h"

namespace android {
namespace bench {

namespace {

pid_t sFloor = -1;
std::string sName;

const char* device() {
    const char* const d = getenv("VSIM_BINDER_DEVICE");
    return d != NULL ? d : "";
}

template <class T>
void append(std::vector<uint8_t>* out, const T& value) {
    const size_t at = out->size();
    out->resize(at + sizeof(value));
    memcpy(out->data() + at, &value, sizeof(value));
}

// One looper of the answering process: replies to every request with as many bytes as its code
// asks for, the request's buffer freed in the same write.
void loop(int fd) {
    static const std::vector<uint8_t> kReply(64 * 1024, 0x5a);
    std::vector<uint8_t> out;
    // Every thread enters the loop of its own accord: the driver asked for none of them.
    append(&out, static_cast<uint32_t>(BC_ENTER_LOOPER));
    alignas(8) uint8_t in[256];
    for (;;) {
        binder_write_read bwr;
        memset(&bwr, 0, sizeof(bwr));
        bwr.write_size = out.size();
        bwr.write_buffer = reinterpret_cast<uintptr_t>(out.data());
        bwr.read_size = sizeof(in);
        bwr.read_buffer = reinterpret_cast<uintptr_t>(in);
        if (ioctl(fd, BINDER_WRITE_READ, &bwr) < 0 && errno != EINTR) return;
        out.clear();
        for (size_t at = 0; at + sizeof(uint32_t) <= bwr.read_consumed;) {
            uint32_t cmd;
            memcpy(&cmd, in + at, sizeof(cmd));
            const uint8_t* const arg = in + at + sizeof(cmd);
            at += sizeof(cmd) + _IOC_SIZE(cmd);
            if (cmd == BR_TRANSACTION) {
                binder_transaction_data tr;
                memcpy(&tr, arg, sizeof(tr));
                append(&out, static_cast<uint32_t>(BC_FREE_BUFFER));
                append(&out, static_cast<binder_uintptr_t>(tr.data.ptr.buffer));
                binder_transaction_data reply;
                memset(&reply, 0, sizeof(reply));
                reply.data_size = tr.code < kReply.size() ? tr.code : kReply.size();
                reply.data.ptr.buffer = reinterpret_cast<uintptr_t>(kReply.data());
                append(&out, static_cast<uint32_t>(BC_REPLY));
                append(&out, reply);
            } else if (cmd == BR_INCREFS || cmd == BR_ACQUIRE) {
                binder_ptr_cookie pc;
                memcpy(&pc, arg, sizeof(pc));
                append(&out, static_cast<uint32_t>(cmd == BR_INCREFS ? BC_INCREFS_DONE
                                                                     : BC_ACQUIRE_DONE));
                append(&out, pc);
            }
        }
    }
}

int serve() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    test::RawBinder driver(device());
    if (!driver.ok() || driver.addService(sName, 1, 1, true) != NO_ERROR) return 1;
    std::vector<std::thread> threads;
    for (int i = 1; i < kDriverFloorThreads; ++i) {
        threads.emplace_back([&driver] { loop(driver.fd()); });
    }
    loop(driver.fd());
    return 0;
}

}  // namespace

bool startDriverFloor() {
    sName = "vsim-bench-floor-" + std::to_string(getpid());
    sFloor = test::startChild(serve);
    return sFloor > 0;
}

void stopDriverFloor() {
    if (sFloor > 0) test::killChild(sFloor);
    sFloor = -1;
}

bool driverFloorRuns() {
    return sFloor > 0;
}

DriverPingPong::DriverPingPong(size_t request, size_t reply)
    : DriverPingPong(std::make_shared<test::RawBinder>(device()), request, reply) {}

DriverPingPong::DriverPingPong(const std::shared_ptr<test::RawBinder>& driver, size_t request,
                               size_t reply)
    : mDriver(driver), mHandle(-1), mReply(reply), mRequest(request, 0x3c), mLastReply(0) {
    if (!mDriver->ok() || sFloor <= 0) return;
    // The answering process registers its name a moment after it starts.
    for (int tries = 0; tries < 100 && mHandle < 0; ++tries) {
        mHandle = mDriver->checkService(sName);
        if (mHandle < 0) usleep(20 * 1000);
    }
}

bool DriverPingPong::roundTrip() {
    std::vector<uint8_t> out;
    out.reserve(sizeof(uint32_t) * 2 + sizeof(binder_uintptr_t) + sizeof(binder_transaction_data));
    if (mLastReply != 0) {
        append(&out, static_cast<uint32_t>(BC_FREE_BUFFER));
        append(&out, static_cast<binder_uintptr_t>(mLastReply));
        mLastReply = 0;
    }
    std::unique_ptr<uint8_t[]> copy;
    const uint8_t* request = mRequest.data();
    if (mCopy) {
        copy.reset(new uint8_t[mRequest.size() + 1]);
        memcpy(copy.get(), mRequest.data(), mRequest.size());
        request = copy.get();
    }
    binder_transaction_data tr;
    memset(&tr, 0, sizeof(tr));
    tr.target.handle = static_cast<uint32_t>(mHandle);
    tr.code = static_cast<uint32_t>(mReply);
    tr.flags = TF_ACCEPT_FDS;
    tr.data_size = mRequest.size();
    tr.data.ptr.buffer = reinterpret_cast<uintptr_t>(request);
    append(&out, static_cast<uint32_t>(BC_TRANSACTION));
    append(&out, tr);
    alignas(8) uint8_t in[256];
    binder_write_read bwr;
    memset(&bwr, 0, sizeof(bwr));
    bwr.write_size = out.size();
    bwr.write_buffer = reinterpret_cast<uintptr_t>(out.data());
    for (;;) {
        bwr.read_size = sizeof(in);
        bwr.read_buffer = reinterpret_cast<uintptr_t>(in);
        bwr.read_consumed = 0;
        if (ioctl(mDriver->fd(), BINDER_WRITE_READ, &bwr) < 0 && errno != EINTR) return false;
        bwr.write_size = 0;  // what was written is not written again
        for (size_t at = 0; at + sizeof(uint32_t) <= bwr.read_consumed;) {
            uint32_t cmd;
            memcpy(&cmd, in + at, sizeof(cmd));
            const uint8_t* const arg = in + at + sizeof(cmd);
            at += sizeof(cmd) + _IOC_SIZE(cmd);
            if (cmd == BR_REPLY) {
                binder_transaction_data reply;
                memcpy(&reply, arg, sizeof(reply));
                mLastReply = reply.data.ptr.buffer;
                return reply.data_size == mReply;
            }
            if (cmd == BR_DEAD_REPLY || cmd == BR_FAILED_REPLY) return false;
        }
    }
}

}  // namespace bench
}  // namespace android
