/*
 * Private to the stand-in: the command buffers of the kernel's binder driver. What a thread
 * writes (BC_* commands, each a 32-bit code and its argument) and what it reads back (BR_*
 * returns, whose argument's size the code itself carries), without touching the device, so that
 * both can be tested against buffers built by hand.
 */
#ifndef ANDROID_HOST_DRIVER_COMMANDS_H
#define ANDROID_HOST_DRIVER_COMMANDS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <linux/android/binder.h>

namespace android {
namespace host {

// The commands a thread has yet to hand to the driver. The driver may take only a prefix of
// them (it stops at a reply it could not deliver): consume() drops what it took, and the rest
// goes with the next write.
class CommandBuffer {
public:
    void put(uint32_t cmd) { append(&cmd, sizeof(cmd)); }

    template <class T>
    void put(uint32_t cmd, const T& arg) {
        append(&cmd, sizeof(cmd));
        append(&arg, sizeof(arg));
    }

    void putTransaction(uint32_t cmd, const binder_transaction_data& tr) { put(cmd, tr); }
    void putPtrCookie(uint32_t cmd, binder_uintptr_t ptr, binder_uintptr_t cookie) {
        binder_ptr_cookie pc;
        pc.ptr = ptr;
        pc.cookie = cookie;
        put(cmd, pc);
    }
    void putHandleCookie(uint32_t cmd, uint32_t handle, binder_uintptr_t cookie) {
        // Packed in the protocol: 12 bytes, not the 16 a C++ struct of the two would take.
        append(&cmd, sizeof(cmd));
        append(&handle, sizeof(handle));
        append(&cookie, sizeof(cookie));
    }

    const uint8_t* data() const { return mBytes.data(); }
    size_t size() const { return mBytes.size(); }
    bool empty() const { return mBytes.empty(); }
    void consume(size_t n) {
        if (n >= mBytes.size()) {
            mBytes.clear();
        } else {
            mBytes.erase(mBytes.begin(), mBytes.begin() + static_cast<ptrdiff_t>(n));
        }
    }
    void clear() { mBytes.clear(); }

private:
    void append(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        mBytes.insert(mBytes.end(), b, b + n);
    }

    std::vector<uint8_t> mBytes;
};

// What the driver returned, one command at a time. The buffer is filled by the driver; next()
// refuses a command whose argument runs past what it wrote.
class ReturnReader {
public:
    static constexpr size_t kCapacity = 256;

    uint8_t* buffer() { return mBytes; }
    void filled(size_t n) {
        mSize = n <= kCapacity ? n : kCapacity;
        mPos = 0;
    }
    bool pending() const { return mPos < mSize; }
    void clear() { mSize = mPos = 0; }

    // The next command and a copy of its argument (at most |argCapacity| bytes, the rest
    // zeroed); false when none is left or the last one is cut short.
    bool next(uint32_t* cmd, void* arg, size_t argCapacity) {
        if (mSize - mPos < sizeof(uint32_t)) {
            mPos = mSize;
            return false;
        }
        memcpy(cmd, mBytes + mPos, sizeof(*cmd));
        const size_t argSize = _IOC_SIZE(*cmd);
        if (mSize - mPos - sizeof(uint32_t) < argSize) {
            mPos = mSize;
            return false;
        }
        memset(arg, 0, argCapacity);
        memcpy(arg, mBytes + mPos + sizeof(uint32_t),
               argSize < argCapacity ? argSize : argCapacity);
        mPos += sizeof(uint32_t) + argSize;
        return true;
    }

private:
    alignas(8) uint8_t mBytes[kCapacity];
    size_t mSize = 0;
    size_t mPos = 0;
};

// The largest argument a return command carries that the stand-in reads.
union ReturnArg {
    binder_transaction_data transaction;
    binder_ptr_cookie ptrCookie;
    binder_uintptr_t cookie;
    int32_t value;
};

// The name of a BR_ code, for the log.
const char* returnName(uint32_t cmd);

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DRIVER_COMMANDS_H
