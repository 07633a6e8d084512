/*
 * Each call reads the member behind its result at that moment, so a change to the member shows in
 * the next reply. Arguments are ignored. Strings and records are allocated per call, so freeing
 * one reply touches neither the member nor a later reply.
 */
#include "NullVSIMService.h"

#include <stdlib.h>
#include <string.h>

#include "SimData.h"

namespace android {
namespace test {

char* NullVSIMService::auth(const char*, const char*) {
    return heapString(mAuthResult.c_str());
}

char* NullVSIMService::auth(const char*, const char*, unsigned int, unsigned char*) {
    return heapString(mAuthResult.c_str());
}

char* NullVSIMService::enroll() {
    return enroll(ENROLL_DEFAULT);
}

char* NullVSIMService::enroll(int) {
    return heapString(mEnrollResult.c_str());
}

int NullVSIMService::get_value() {
    return mValue;
}

int NullVSIMService::sim_add_v1(const unsigned char*) {
    return mStatus;
}

int NullVSIMService::sim_add_v2(const unsigned char*) {
    return mStatus;
}

int NullVSIMService::sim_add_v3(const unsigned char*) {
    return mStatus;
}

int NullVSIMService::sim_op(const char*) {
    return mStatus;
}

unsigned char* NullVSIMService::sim_get(const char*) {
    // Version 1 gets the V1 size; any other nonzero version, say 3, gets the V2 size.
    if (mRecordVersion == 0) return NULL;
    return heapRecord(mRecordVersion,
                      mRecordVersion == 1 ? SIM_RECORD_V1_SIZE : SIM_RECORD_V2_SIZE);
}

char* NullVSIMService::get_text() {
    return heapString(mText.c_str());
}

}  // namespace test
}  // namespace android
