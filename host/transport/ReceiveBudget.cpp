#include "ReceiveBudget.h"

#include "WireFormat.h"

namespace android {
namespace host {

namespace {

const uint64_t kLow = 0xffffffffu;

}  // namespace

ReceiveBudget& ReceiveBudget::self() {
    static ReceiveBudget* sBudget = new ReceiveBudget;  // used by threads that outlive main()
    return *sBudget;
}

bool ReceiveBudget::take(size_t bytes, bool oneway) {
    if (bytes > largest(oneway, kReceiveBufferSize)) return false;
    const uint64_t add = bytes | (oneway ? static_cast<uint64_t>(bytes) << 32 : 0);
    uint64_t taken = mTaken.load(std::memory_order_relaxed);
    for (;;) {
        if ((taken & kLow) + bytes > kReceiveBufferSize) return false;
        if (oneway && (taken >> 32) + bytes > kReceiveBufferSize / 2) return false;
        if (mTaken.compare_exchange_weak(taken, taken + add, std::memory_order_relaxed)) {
            return true;
        }
    }
}

void ReceiveBudget::give(size_t bytes, bool oneway) {
    mTaken.fetch_sub(bytes | (oneway ? static_cast<uint64_t>(bytes) << 32 : 0),
                     std::memory_order_relaxed);
}

size_t ReceiveBudget::largest(bool oneway, size_t limit) {
    const size_t whole = oneway ? kReceiveBufferSize / 2 : kReceiveBufferSize;
    return limit < whole ? limit : whole;
}

}  // namespace host
}  // namespace android
