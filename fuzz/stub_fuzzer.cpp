// Drives BnVSIMService::onTransact() with arbitrary requests, from callers with and without the
// permission, on an implementation whose results the input chooses, so that every handler path
// runs. Besides the sanitizers' checks, the implementation checks what the stub hands it and the
// target checks what the stub returns.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <binder/HostBinder.h>
#include <binder/Parcel.h>
#include <vsim/IVSIMService.h>

#include "FuzzFormat.h"
#include "support/SilentLog.h"
#include "support/SimData.h"

using namespace android;
using namespace android::fuzz;

namespace {

// Touches every byte, so that AddressSanitizer sees a read past the end of what was handed over.
uint32_t touch(const void* p, size_t n) {
    // The volatile reads keep the compiler from dropping a loop whose sum no caller uses.
    const volatile uint8_t* b = static_cast<const volatile uint8_t*>(p);
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += b[i];
    return sum;
}

// Copies the leading four bytes instead of casting, since a byte block promises no alignment for a
// uint32_t.
uint32_t versionOf(const unsigned char* block) {
    uint32_t v;
    memcpy(&v, block, sizeof(v));
    return v;
}

class FuzzService : public BnVSIMService {
public:
    StringResult mString = kStringNull;
    RecordResult mRecord = kRecordNull;
    int32_t mInt = 0;
    // Counts handler entries for one input; the target zeroes it before dispatch and then checks
    // whether the stub reached the implementation.
    int mCalls = 0;

    char* auth(const char*, const char*) override {
        // The stub always calls the four-argument form.
        abort();
    }
    // Reading strlen + 1 bytes covers the terminator too. An empty block must arrive as NULL,
    // while NULL with a nonzero len is tolerated and simply not read.
    char* auth(const char* imsi, const char* apdu, unsigned int len, unsigned char* data) override {
        ++mCalls;
        touch(imsi, strlen(imsi) + 1);
        touch(apdu, strlen(apdu) + 1);
        if (len == 0) FUZZ_CHECK(data == NULL);
        if (data != NULL) touch(data, len);
        return string();
    }
    char* enroll() override {
        // Only the proxy's enroll() exists on the wire, as enroll(ENROLL_DEFAULT).
        abort();
    }
    char* enroll(int) override {
        ++mCalls;
        return string();
    }
    int get_value() override {
        ++mCalls;
        return mInt;
    }
    int sim_add_v1(const unsigned char* info) override { return added(info, SIM_INFO_V1_SIZE, 1); }
    int sim_add_v2(const unsigned char* info) override { return added(info, SIM_INFO_V2_SIZE, 2); }
    int sim_add_v3(const unsigned char* info) override { return added(info, SIM_INFO_V3_SIZE, 3); }
    int sim_op(const char* imsi) override {
        ++mCalls;
        touch(imsi, strlen(imsi) + 1);
        return mInt;
    }
    unsigned char* sim_get(const char* imsi) override {
        ++mCalls;
        touch(imsi, strlen(imsi) + 1);
        // The block's size follows the version: kRecordV0, kRecordV4 and the default case hold
        // just the four version bytes, so a stub that reads a record body before rejecting the
        // version runs off the heap block. kRecordV1Oversized is the reverse, version 1 in a block
        // of 1000 bytes.
        switch (mRecord) {
            case kRecordNull:
                return NULL;
            case kRecordV0:
                return record(0, sizeof(uint32_t));
            case kRecordV1:
                return record(1, SIM_RECORD_V1_SIZE);
            case kRecordV2:
                return record(2, SIM_RECORD_V2_SIZE);
            case kRecordV3:
                return record(3, SIM_RECORD_V2_SIZE);
            case kRecordV4:
                return record(4, sizeof(uint32_t));
            case kRecordV1Oversized:
                return record(1, 1000);
            default:
                return record(0xffffffffu, sizeof(uint32_t));
        }
    }
    char* get_text() override {
        ++mCalls;
        return string();
    }

private:
    // Reads the full size that the called sim_add variant implies, then checks that the block's
    // own version matches, so a version 2 block routed to sim_add_v1() fails here.
    int added(const unsigned char* info, int32_t size, uint32_t version) {
        ++mCalls;
        touch(info, static_cast<size_t>(size));
        FUZZ_CHECK(versionOf(info) == version);
        return mInt;
    }
    // Each non-null result is a new strdup() block, so no two calls share a pointer.
    char* string() {
        switch (mString) {
            case kStringNull:
                return NULL;
            case kStringEmpty:
                return strdup("");
            case kStringShort:
                return strdup("ok");
            case kStringLong:
                // The temporary string lives until strdup() has copied it; the result takes 1001
                // bytes with its NUL.
                return strdup(std::string(1000, 'x').c_str());
            default:
                return strdup("\x80\xff\xfe\x7f");
        }
    }
    static unsigned char* record(uint32_t version, size_t size) {
        return test::heapRecord(version, size, 0x5a);
    }
};

// One instance serves all inputs, so its fields keep their last values until the target sets them
// again.
sp<FuzzService>& service() {
    static sp<FuzzService> sService = new FuzzService;
    return sService;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    test::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Input in(bytes, size);
    const uint8_t selector = in.u8();
    // Only a selector of kRawCode or more consumes four further bytes as the code, which shifts
    // every later field. The order of these reads is the input format, and changing it gives saved
    // inputs another meaning.
    const uint32_t code = selector < kRawCode ? kStubCodes[selector] : in.u32();
    const uint8_t caller = in.u8();
    FuzzService& impl = *service();
    impl.mString = static_cast<StringResult>(in.u8() % kStringResultCount);
    impl.mRecord = static_cast<RecordResult>(in.u8() % kRecordResultCount);
    impl.mInt = static_cast<int32_t>(in.u32());
    const uint32_t flags = in.u32();
    impl.mCalls = 0;

    // Both branches act, because a grant made for an earlier input would otherwise still hold for
    // this one.
    const bool granted = (caller & kCallerGranted) != 0;
    if (granted) {
        host::grantPermission(String16(VSIM_PERMISSION), getuid());
    } else {
        host::revokePermission(String16(VSIM_PERMISSION), getuid());
    }

    // The request lives in a buffer of its exact size, as one received from another process.
    const std::vector<uint8_t> request = in.rest();
    Parcel data;
    data.setData(request.data(), request.size());
    Parcel reply;
    // Without a reply parcel the local one stays empty, and the size checks below still apply to
    // it.
    Parcel* const replyArg = (caller & kCallerNoReply) != 0 ? NULL : &reply;

    status_t status;
    // The two routes cover the public transact() entry and a direct call of the handler.
    if ((caller & kCallerViaTransact) != 0) {
        status = sp<IBinder>(service())->transact(code, data, replyArg, flags);
    } else {
        status = impl.onTransact(code, data, replyArg, flags);
    }

    if (!granted) {
        // A ping is the one code that may be answered without the permission.
        FUZZ_CHECK(status == PERMISSION_DENIED || code == IBinder::PING_TRANSACTION);
    }
    if (status == PERMISSION_DENIED) {
        FUZZ_CHECK(impl.mCalls == 0);
        FUZZ_CHECK(reply.dataSize() == 0);
    } else if (code >= IVSIMService::AUTH && code <= IVSIMService::GET_TEXT) {
        // Even a malformed request to a known code must return NO_ERROR; the handler may then be
        // skipped, hence zero or one call.
        FUZZ_CHECK(status == NO_ERROR);
        FUZZ_CHECK(impl.mCalls <= 1);
    } else {
        FUZZ_CHECK(impl.mCalls == 0);
    }
    // The reply must be whole, as a transport copies it out.
    touch(reply.data(), reply.dataSize());
    return 0;
}
