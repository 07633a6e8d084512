/*
 * Holds the fixed answers of the benchmark services and a two-flag handshake that parks one thread
 * in get_value() until another releases it.
 */
#include "BenchService.h"

namespace android {
namespace bench {

const char kImsi[] = "001010123456789";
const char kApdu[] = "00A4040007A0000000871002";
const char kAuthResult[] = "DB08A1B2C3D4E5F6A7B8";

BenchService::BenchService() {
    mAuthResult = kAuthResult;
    mEnrollResult = "enrolled";
    mText = "vsim text";
    mValue = 42;
    mStatus = 0;
    mRecordVersion = 2;
}

BlockingService::BlockingService() : mHeld(false), mReleased(false) {}

int BlockingService::get_value() {
    std::unique_lock<std::mutex> guard(mLock);
    mHeld = true;
    mChanged.notify_all();
    // Sleeping gives up mLock, so waitUntilHeld() and release() can take it; a release() that came
    // first ends the wait at once.
    mChanged.wait(guard, [this] { return mReleased; });
    return 42;
}

void BlockingService::waitUntilHeld() {
    std::unique_lock<std::mutex> guard(mLock);
    mChanged.wait(guard, [this] { return mHeld; });
}

void BlockingService::release() {
    std::lock_guard<std::mutex> guard(mLock);
    // Never reset, so later get_value() calls no longer block.
    mReleased = true;
    mChanged.notify_all();
}

}  // namespace bench
}  // namespace android
