// The layouts of the fuzz targets' inputs, shared by the targets and by make_seeds, which writes
// valid inputs in the same layouts. Every layout is a few fixed fields followed by free bytes, read
// front to back, so that a seed is easy to build and every byte of it means something.
#ifndef VSIM_FUZZ_FORMAT_H
#define VSIM_FUZZ_FORMAT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <binder/IBinder.h>

// A failed expectation of a fuzz target: libFuzzer keeps the input that aborted.
#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                 \
        }                                                                            \
    } while (0)

namespace android {
namespace fuzz {

// Reads fields from the front of the input; past its end every field reads as zero.
class Input {
public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    uint8_t u8() { return mPos < mSize ? mData[mPos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }

    // Up to |n| bytes, fewer at the end of the input.
    std::vector<uint8_t> bytes(size_t n) {
        if (n > mSize - mPos) n = mSize - mPos;
        std::vector<uint8_t> out(mData + mPos, mData + mPos + n);
        mPos += n;
        return out;
    }
    // A string of up to |n| bytes without a NUL inside, as every string argument is.
    std::string text(size_t n) {
        std::vector<uint8_t> b = bytes(n);
        std::string s(b.begin(), b.end());
        for (char& c : s) {
            if (c == 0) c = '0';
        }
        return s;
    }
    std::vector<uint8_t> rest() { return bytes(mSize - mPos); }
    bool empty() const { return mPos >= mSize; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

// The matching writer, for make_seeds.
class Output {
public:
    Output& u8(uint8_t v) {
        mBytes.push_back(v);
        return *this;
    }
    Output& u16(uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
    Output& u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    Output& bytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        mBytes.insert(mBytes.end(), b, b + n);
        return *this;
    }
    Output& bytes(const std::vector<uint8_t>& b) { return bytes(b.data(), b.size()); }
    Output& text(const std::string& s) {
        return u8(static_cast<uint8_t>(s.size())).bytes(s.data(), s.size());
    }
    const std::vector<uint8_t>& data() const { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
};

// ---------------------------------------------------------------------------
// stub_fuzzer: [code selector u8] [code u32, only when the selector is kRawCode]
//              [caller u8] [string result u8] [record result u8] [int result u32] [flags u32]
//              [request bytes...]

// Codes by selector: the seven transactions, the codes around them, and the platform's own.
const uint32_t kStubCodes[] = {
        0,
        1,
        2,
        3,
        4,
        5,
        6,
        7,
        8,
        IBinder::INTERFACE_TRANSACTION,
        IBinder::PING_TRANSACTION,
        IBinder::DUMP_TRANSACTION,
        IBinder::SYSPROPS_TRANSACTION,
        IBinder::LAST_CALL_TRANSACTION,
};
const uint8_t kRawCode = sizeof(kStubCodes) / sizeof(kStubCodes[0]);

// Caller bits.
const uint8_t kCallerGranted = 1 << 0;      // the sender holds the permission
const uint8_t kCallerNoReply = 1 << 1;      // no reply parcel, as a one-way sender gives
const uint8_t kCallerViaTransact = 1 << 2;  // through BBinder::transact(), not onTransact()

// What the implementation's string operations return.
enum StringResult : uint8_t {
    kStringNull,
    kStringEmpty,
    kStringShort,
    kStringLong,       // longer than any parcel's first allocation
    kStringHighBytes,  // bytes of 0x80 and up
    kStringResultCount,
};

// What the implementation's sim_get returns: NULL, or a block of exactly the size that its
// version promises (only the version word for versions other than 1 to 3), or a larger one.
enum RecordResult : uint8_t {
    kRecordNull,
    kRecordV0,
    kRecordV1,
    kRecordV2,
    kRecordV3,
    kRecordV4,
    kRecordV1Oversized,
    kRecordAllOnes,
    kRecordResultCount,
};

// ---------------------------------------------------------------------------
// proxy_fuzzer: [operation u8] [first byte of ro.build.id u8, 0 for unset]
//               [transact status u32] [reply u8: kReplyFill or not]
//               [imsi: len u8, bytes] [apdu: len u8, bytes] [block: len u8, bytes]
//               [enroll argument u32] [sim info version u32] [reply bytes...]

enum ProxyOperation : uint8_t {
    kOpAuth2,
    kOpAuth4,
    kOpEnrollDefault,
    kOpEnroll,
    kOpGetValue,
    kOpSimAddV1,
    kOpSimAddV2,
    kOpSimAddV3,
    kOpSimOp,
    kOpSimGet,
    kOpGetText,
    kProxyOperationCount,
};

const uint8_t kReplyFill = 1;

// ---------------------------------------------------------------------------
// parcel_fuzzer: [data length u16] [data...] then operations, each [opcode u8] [its arguments]

enum ParcelOperation : uint8_t {
    kPReadInt32,
    kPReadInt32Status,
    kPReadUint32,
    kPReadInt64,
    kPReadInt64Status,
    kPReadCString,
    kPReadString16,
    kPReadString16Inplace,
    kPReadInplace,       // [len u32]
    kPRead,              // [len u16]
    kPEnforceInterface,  // [which u8]
    kPCheckInterface,
    kPSetDataPosition,  // [pos u16], taken modulo dataSize() + 65
    kPWriteInt32,       // [value u32]
    kPWriteCString,     // [len u8, bytes]
    kPWriteByteArray,   // [len u8, bytes]; len 0xff writes a NULL array
    kPWriteString16,    // [len u8, bytes]
    kPWriteInterfaceToken,
    kPWriteInplace,  // [len u16]
    kPSetDataSize,   // [size u16]
    kPSetData,       // [len u8, bytes]
    kPFreeData,
    kPReadUint32Status,
    kPWriteString8,  // [len u8, bytes]
    kPReadString8,
    kPWriteNoException,
    kPReadExceptionCode,
    kPWriteStrongBinder,  // [which u8]: NULL, a local binder, a remote reference
    kPReadStrongBinder,
    kPAppendFrom,  // [start u16] [len u16], both taken modulo dataSize() + 1, from a copy
    kParcelOperationCount,
};

}  // namespace fuzz
}  // namespace android

#endif  // VSIM_FUZZ_FORMAT_H
