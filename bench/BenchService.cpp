#include "BenchService.h"

#include <stdlib.h>
#include <string.h>

namespace android {
namespace bench {

const char kImsi[] = "001010123456789";
const char kApdu[] = "00A4040007A0000000871002";
const char kAuthResult[] = "DB08A1B2C3D4E5F6A7B8";

namespace {

char* copyOf(const char* s) {
    return strdup(s);
}

}  // namespace

char* BenchService::auth(const char*, const char*) {
    return copyOf(kAuthResult);
}

char* BenchService::auth(const char*, const char*, unsigned int, unsigned char*) {
    return copyOf(kAuthResult);
}

char* BenchService::enroll() {
    return enroll(ENROLL_DEFAULT);
}

char* BenchService::enroll(int) {
    return copyOf("enrolled");
}

int BenchService::get_value() {
    return 42;
}

int BenchService::sim_add_v1(const unsigned char*) {
    return 0;
}

int BenchService::sim_add_v2(const unsigned char*) {
    return 0;
}

int BenchService::sim_add_v3(const unsigned char*) {
    return 0;
}

int BenchService::sim_op(const char*) {
    return 0;
}

unsigned char* BenchService::sim_get(const char*) {
    unsigned char* const record = static_cast<unsigned char*>(malloc(SIM_RECORD_V2_SIZE));
    if (record == NULL) return NULL;
    memset(record, 0x5a, SIM_RECORD_V2_SIZE);
    const uint32_t version = 2;
    memcpy(record, &version, sizeof(version));
    return record;
}

char* BenchService::get_text() {
    return copyOf("vsim text");
}

BlockingService::BlockingService() : mHeld(false), mReleased(false) {}

int BlockingService::get_value() {
    std::unique_lock<std::mutex> guard(mLock);
    mHeld = true;
    mChanged.notify_all();
    mChanged.wait(guard, [this] { return mReleased; });
    return 42;
}

void BlockingService::waitUntilHeld() {
    std::unique_lock<std::mutex> guard(mLock);
    mChanged.wait(guard, [this] { return mHeld; });
}

void BlockingService::release() {
    std::lock_guard<std::mutex> guard(mLock);
    mReleased = true;
    mChanged.notify_all();
}

}  // namespace bench
}  // namespace android
