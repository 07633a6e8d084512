/*
 * The example service's own layout of SimInfo and SimRecord beyond |version|. The library moves
 * these bytes unchanged; only this example and its clients read them. All integers are in the
 * host's byte order, strings are ASCII padded with NUL bytes (a field may be full, unterminated).
 *
 * SimInfo, version 1 (646 bytes)           SimInfo, versions 2 and 3 (927 bytes)
 *   0  uint32  version = 1                   0..645  as version 1, version = 2 or 3
 *   4  char    imsi[16]   1 to 15 digits   646  char   apn[64]
 *  20  char    iccid[20]                   710  uint8  extension[217], opaque
 *  40  uint8   ki[16]     secret
 *  56  uint8   opc[16]    secret
 *  72  char    spn[32]    provider name
 * 104  uint8   profile[542], opaque
 *
 * SimRecord, version 1 (390 bytes)         SimRecord, versions 2 and 3 (415 bytes)
 *   0  uint32  version, as uploaded          0..389  as version 1
 *   4  char    imsi[16]                    390  char   apn[25], the APN's first 25 bytes
 *  20  char    iccid[20]
 *  40  char    spn[32]
 *  72  uint32  active   1 after sim_op()
 *  76  uint32  ops      sim_op() calls
 *  80  uint8   profile[310], the profile's first 310 bytes
 *
 * The record never carries ki or opc: the secrets stay in the service.
 */
#ifndef VSIM_EXAMPLE_SIM_LAYOUT_H
#define VSIM_EXAMPLE_SIM_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

namespace android {
namespace example {

const size_t kInfoImsi = 4, kImsiLen = 16;
const size_t kInfoIccid = 20, kIccidLen = 20;
const size_t kInfoKi = 40, kKeyLen = 16;
const size_t kInfoOpc = 56;
const size_t kInfoSpn = 72, kSpnLen = 32;
const size_t kInfoProfile = 104, kProfileLen = 542;
const size_t kInfoApn = 646, kApnLen = 64;
const size_t kInfoExtension = 710, kExtensionLen = 217;

const size_t kRecordImsi = 4;
const size_t kRecordIccid = 20;
const size_t kRecordSpn = 40;
const size_t kRecordActive = 72;
const size_t kRecordOps = 76;
const size_t kRecordProfile = 80, kRecordProfileLen = 310;
const size_t kRecordApn = 390, kRecordApnLen = 25;

// The example's answers to auth and enroll are a toy keyed digest (64-bit FNV-1a) over the key and
// the challenge. It only makes them depend on both; it is not an authentication algorithm.
const uint64_t kDigestSeed = 0xcbf29ce484222325ULL;
inline uint64_t digest(uint64_t h, const void* data, size_t len) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < len; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace example
}  // namespace android

#endif  // VSIM_EXAMPLE_SIM_LAYOUT_H
