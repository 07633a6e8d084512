// Feeds every proxy operation an arbitrary reply and transport status through a binder that
// answers from the input. The proxy must read only what the reply holds and return results that
// are fresh heap blocks of exactly their size, whatever the peer sent.
#include <sanitizer/allocator_interface.h>
#include <stdlib.h>
#include <string.h>

#include <binder/Parcel.h>
#include <cutils/properties.h>
#include <vsim/IVSIMService.h>

#include "FuzzFormat.h"
#include "support/ScriptedBinder.h"
#include "support/SilentLog.h"

using namespace android;
using namespace android::fuzz;

namespace {

// A string result: a heap block holding exactly the string and its NUL, not a pointer into the
// (now released) reply.
void checkString(char* s) {
    if (s == NULL) return;
    FUZZ_CHECK(__sanitizer_get_allocated_size(s) == strlen(s) + 1);
    free(s);
}

int32_t int32At(const std::vector<uint8_t>& b, size_t pos) {
    int32_t v = 0;
    if (b.size() >= pos + 4) memcpy(&v, b.data() + pos, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    test::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Input in(bytes, size);
    const ProxyOperation op = static_cast<ProxyOperation>(in.u8() % kProxyOperationCount);
    const char buildId[2] = {static_cast<char>(in.u8()), 0};
    property_set("ro.build.id", buildId);

    // A remote peer that answers the call with the status and the bytes of the input, the reply
    // in a buffer of its exact size, as one received from another process.
    const status_t transactStatus = static_cast<status_t>(in.u32());
    const bool delivered = (in.u8() & kReplyFill) != 0;
    const std::string imsi = in.text(in.u8());
    const std::string apdu = in.text(in.u8());
    std::vector<uint8_t> block = in.bytes(in.u8());
    const int32_t arg = static_cast<int32_t>(in.u32());
    const uint32_t version = in.u32();
    const std::vector<uint8_t> reply = in.rest();
    sp<test::ScriptedBinder> peer = new test::ScriptedBinder;
    if (delivered) {
        peer->answer(transactStatus, reply);
    } else {
        peer->answerWithoutReply(transactStatus);
    }

    sp<IVSIMService> proxy = IVSIMService::asInterface(peer);
    FUZZ_CHECK(proxy != NULL);
    FUZZ_CHECK(IInterface::asBinder(proxy) == peer);

    uint32_t expectedCode = 0;
    switch (op) {
        case kOpAuth2:
            checkString(proxy->auth(imsi.c_str(), apdu.c_str()));
            expectedCode = IVSIMService::AUTH;
            break;
        case kOpAuth4:
            checkString(proxy->auth(imsi.c_str(), apdu.c_str(),
                                    static_cast<unsigned int>(block.size()),
                                    block.empty() ? NULL : block.data()));
            expectedCode = IVSIMService::AUTH;
            break;
        case kOpEnrollDefault:
            checkString(proxy->enroll());
            expectedCode = IVSIMService::ENROLL;
            break;
        case kOpEnroll:
            checkString(proxy->enroll(arg));
            expectedCode = IVSIMService::ENROLL;
            break;
        case kOpGetValue: {
            const int value = proxy->get_value();
            FUZZ_CHECK(value == (delivered ? int32At(reply, 0) : 0));
            expectedCode = IVSIMService::GET_VALUE;
            break;
        }
        case kOpSimAddV1:
        case kOpSimAddV2:
        case kOpSimAddV3: {
            // The block the caller hands over is at least as large as its version needs.
            std::vector<unsigned char> info(SIM_INFO_V2_SIZE, 0x33);
            memcpy(info.data(), &version, sizeof(version));
            int status;
            if (op == kOpSimAddV1) {
                status = proxy->sim_add_v1(info.data());
            } else if (op == kOpSimAddV2) {
                status = proxy->sim_add_v2(info.data());
            } else {
                status = proxy->sim_add_v3(info.data());
            }
            // A status read from a reply only when the call went through and the reply holds one.
            if (transactStatus == NO_ERROR && delivered && reply.size() >= 4) {
                FUZZ_CHECK(status == int32At(reply, 0));
            }
            expectedCode = IVSIMService::SIM_ADD;
            break;
        }
        case kOpSimOp: {
            const int status = proxy->sim_op(imsi.c_str());
            if (transactStatus == NO_ERROR && delivered && reply.size() >= 4) {
                FUZZ_CHECK(status == int32At(reply, 0));
            }
            expectedCode = IVSIMService::SIM_OP;
            break;
        }
        case kOpSimGet: {
            unsigned char* record = proxy->sim_get(imsi.c_str());
            if (record != NULL) {
                // One of the two sizes a record can have, copied whole into a block with room
                // for the larger one, zero behind what arrived: a caller that sizes the record by
                // its version never reads past it.
                FUZZ_CHECK(delivered);
                const size_t n = static_cast<size_t>(int32At(reply, 0));
                FUZZ_CHECK(n == static_cast<size_t>(SIM_RECORD_V1_SIZE) ||
                           n == static_cast<size_t>(SIM_RECORD_V2_SIZE));
                const size_t room = __sanitizer_get_allocated_size(record);
                FUZZ_CHECK(room == static_cast<size_t>(SIM_RECORD_V2_SIZE));
                FUZZ_CHECK(reply.size() >= 4 + n && memcmp(record, reply.data() + 4, n) == 0);
                for (size_t i = n; i < room; ++i) FUZZ_CHECK(record[i] == 0);
                free(record);
            }
            expectedCode = IVSIMService::SIM_GET;
            break;
        }
        default:
            checkString(proxy->get_text());
            expectedCode = IVSIMService::GET_TEXT;
            break;
    }
    FUZZ_CHECK(peer->calls() == 1);
    FUZZ_CHECK(peer->lastCode() == expectedCode);
    FUZZ_CHECK(peer->lastFlags() == 0);
    FUZZ_CHECK(peer->lastHadReply());
    // Every request starts with this interface's token.
    Parcel request;
    request.setData(peer->lastRequest().data(), peer->lastRequest().size());
    FUZZ_CHECK(request.enforceInterface(IVSIMService::descriptor));
    return 0;
}
