/*
 * Private to the stand-in: what this process may receive at once, as a device's receive buffer
 * bounds it. Requests being handled and replies on their way in take their size from one budget
 * of kReceiveBufferSize bytes; one-way requests may take half of it between them.
 */
#ifndef ANDROID_HOST_RECEIVE_BUDGET_H
#define ANDROID_HOST_RECEIVE_BUDGET_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

namespace android {
namespace host {

class ReceiveBudget {
public:
    static ReceiveBudget& self();

    // Takes |bytes| when they fit; false when they do not (nothing is taken then).
    bool take(size_t bytes, bool oneway);
    void give(size_t bytes, bool oneway);

    // The largest request that could ever fit, one-way or not, under |limit| (the setting).
    static size_t largest(bool oneway, size_t limit);

private:
    ReceiveBudget() {}

    // Both counts in one word, so that a one-way request takes from both at once: the low half
    // is all that is taken, the high half what one-way requests took.
    std::atomic<uint64_t> mTaken{0};
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_RECEIVE_BUDGET_H
