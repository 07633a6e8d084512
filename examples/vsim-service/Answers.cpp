/*
 * Turns an uploaded SIM block, request arguments and counters into reply text or the bytes of a
 * record. Nothing is kept between calls, so equal inputs give equal output in the service and in a
 * client checking it. Replies are put together by format(), and their hex values come from
 * digest(), started at kDigestSeed. parseEnrollAnswer() reads back what enrollAnswer() writes, so
 * the two patterns must change together.
 */
#include "Answers.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vsim/IVSIMService.h>

#include "SimLayout.h"

namespace android {
namespace example {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char* out = NULL;
    const int n = vasprintf(&out, fmt, ap);
    va_end(ap);
    // After a failure |out| has no defined value, so it is neither read nor freed.
    if (n < 0) return std::string();
    std::string s(out, static_cast<size_t>(n));
    free(out);
    return s;
}

}  // namespace

std::string fieldText(const unsigned char* field, size_t len) {
    size_t n = 0;
    while (n < len && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

bool validImsi(const std::string& imsi) {
    if (imsi.empty() || imsi.size() > 15) return false;
    for (char c : imsi) {
        // The cast matters: isdigit() is undefined for a negative char other than EOF.
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string authAnswer(const unsigned char* info, const char* imsi, const char* apdu,
                       unsigned int len, const unsigned char* block) {
    // Each digest() continues from the previous one, so key, apdu and block must keep this order.
    uint64_t h = digest(kDigestSeed, info + kInfoKi, kKeyLen);
    h = digest(h, apdu, strlen(apdu));
    if (len != 0) h = digest(h, block, len);
    return format("res=%016llx imsi=%s apdu=%s block=%u bytes", static_cast<unsigned long long>(h),
                  imsi, apdu, len);
}

bool enrollAccepts(int arg) {
    return arg > 0 && arg <= kMaxEnrollArg;
}

std::string enrollAnswer(unsigned int count, int arg) {
    const uint64_t token = digest(kDigestSeed, &count, sizeof(count));
    return format("enrollment %u: %d bytes, token %016llx", count, arg,
                  static_cast<unsigned long long>(token));
}

bool parseEnrollAnswer(const char* answer, unsigned int* count, int* arg) {
    unsigned long long token;
    if (sscanf(answer, "enrollment %u: %d bytes, token %16llx", count, arg, &token) != 3) {
        return false;
    }
    // sscanf() is lenient: it takes "enrollment 07: ..." as 7 and ignores trailing text.
    // Rebuilding the answer and comparing it rejects those and a wrong token. The outputs may have
    // been written even when the result is false.
    return enrollAnswer(*count, *arg) == answer;
}

std::string textAnswer(size_t sims, const std::string& activeImsi) {
    return format("%s%zu SIM(s), active IMSI %s", kTextPrefix, sims,
                  activeImsi.empty() ? "none" : activeImsi.c_str());
}

size_t recordSize(uint32_t version) {
    return version == 1 ? SIM_RECORD_V1_SIZE : SIM_RECORD_V2_SIZE;
}

void makeRecord(const unsigned char* info, uint32_t version, uint32_t active, uint32_t ops,
                unsigned char* record) {
    memset(record, 0, recordSize(version));
    memcpy(record, &version, 4);
    memcpy(record + kRecordImsi, info + kInfoImsi, kImsiLen);
    memcpy(record + kRecordIccid, info + kInfoIccid, kIccidLen);
    memcpy(record + kRecordSpn, info + kInfoSpn, kSpnLen);
    memcpy(record + kRecordActive, &active, 4);
    memcpy(record + kRecordOps, &ops, 4);
    memcpy(record + kRecordProfile, info + kInfoProfile, kRecordProfileLen);
    // A version 1 upload ends at byte 646, just where the APN would start, and its record at 390,
    // so this copy would overrun both.
    if (version != 1) memcpy(record + kRecordApn, info + kInfoApn, kRecordApnLen);
}

}  // namespace example
}  // namespace android
