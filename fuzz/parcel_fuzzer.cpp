// Runs arbitrary sequences of reads (and the writes that share their bookkeeping) over arbitrary
// parcel data. Every pointer a read returns must lie inside the data with all the bytes it
// promises, and the parcel must stay whole: its data() holds dataSize() readable bytes, as a
// transport that copies it out relies on.
#include <stdlib.h>
#include <string.h>

#include <binder/Binder.h>
#include <binder/Parcel.h>

#include "FuzzFormat.h"

using namespace android;
using namespace android::fuzz;

namespace {

class Descriptor : public BBinder {
public:
    const String16& getInterfaceDescriptor() const override {
        static const String16 sDescriptor("quilvo.IVSIMService");
        return sDescriptor;
    }
};

// |p| .. |p| + |n| lies within the parcel's data.
void checkWithin(const Parcel& parcel, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    FUZZ_CHECK(b >= parcel.data());
    FUZZ_CHECK(n <= parcel.dataSize() && b - parcel.data() <= ptrdiff_t(parcel.dataSize() - n));
}

void checkWhole(const Parcel& parcel) {
    FUZZ_CHECK(parcel.dataAvail() <= parcel.dataSize());
    FUZZ_CHECK(parcel.dataPosition() <= parcel.dataSize());
    Parcel copy;
    FUZZ_CHECK(copy.setData(parcel.data(), parcel.dataSize()) == NO_ERROR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const sp<Descriptor> sBinder = new Descriptor;
    static const String16 sOther("quilvo.IOther");

    Input in(bytes, size);
    Parcel p;
    {
        // In a buffer of its exact size, as a parcel received from another process.
        const std::vector<uint8_t> data = in.bytes(in.u16());
        p.setData(data.data(), data.size());
    }

    while (!in.empty()) {
        const ParcelOperation op = static_cast<ParcelOperation>(in.u8() % kParcelOperationCount);
        const size_t before = p.dataPosition();
        switch (op) {
            case kPReadInt32:
                p.readInt32();
                break;
            case kPReadInt32Status: {
                int32_t v = 0x5a5a5a5a;
                if (p.readInt32(&v) != NO_ERROR) {
                    FUZZ_CHECK(v == 0x5a5a5a5a && p.dataPosition() == before);
                }
                break;
            }
            case kPReadUint32:
                p.readUint32();
                break;
            case kPReadUint32Status: {
                uint32_t v;
                p.readUint32(&v);
                break;
            }
            case kPReadInt64:
                p.readInt64();
                break;
            case kPReadInt64Status: {
                int64_t v;
                p.readInt64(&v);
                break;
            }
            case kPReadCString: {
                const char* s = p.readCString();
                if (s != NULL) {
                    checkWithin(p, s, strnlen(s, p.dataSize()) + 1);
                } else {
                    FUZZ_CHECK(p.dataPosition() == before);
                }
                break;
            }
            case kPReadString16: {
                String16 s = p.readString16();
                break;
            }
            case kPReadString16Inplace: {
                size_t len = 12345;
                const char16_t* s = p.readString16Inplace(&len);
                if (s != NULL) {
                    checkWithin(p, s, (len + 1) * sizeof(char16_t));
                    FUZZ_CHECK(s[len] == 0);
                } else {
                    FUZZ_CHECK(len == 0 && p.dataPosition() == before);
                }
                break;
            }
            case kPReadInplace: {
                const size_t n = in.u32();
                const void* b = p.readInplace(n);
                if (b != NULL) {
                    checkWithin(p, b, n);
                } else {
                    FUZZ_CHECK(p.dataPosition() == before);
                }
                break;
            }
            case kPRead: {
                std::vector<uint8_t> out(in.u16() % 4096);
                p.read(out.data(), out.size());
                break;
            }
            case kPEnforceInterface:
                p.enforceInterface((in.u8() & 1) != 0 ? sBinder->getInterfaceDescriptor() : sOther);
                break;
            case kPCheckInterface:
                p.checkInterface(sBinder.get());
                break;
            case kPSetDataPosition:
                // Only where the data is: a position past it is the caller's own doing.
                p.setDataPosition(in.u16() % (p.dataSize() + 1));
                break;
            case kPWriteInt32:
                p.writeInt32(static_cast<int32_t>(in.u32()));
                break;
            case kPWriteCString:
                p.writeCString(in.text(in.u8()).c_str());
                break;
            case kPWriteByteArray: {
                const uint8_t n = in.u8();
                const std::vector<uint8_t> b = in.bytes(n == 0xff ? 0 : n);
                p.writeByteArray(b.size(), n == 0xff ? NULL : b.data());
                break;
            }
            case kPWriteString16:
                p.writeString16(String16(in.text(in.u8()).c_str()));
                break;
            case kPWriteInterfaceToken:
                p.writeInterfaceToken(sBinder->getInterfaceDescriptor());
                break;
            case kPWriteInplace: {
                const size_t n = in.u16() % 4096;
                void* b = p.writeInplace(n);
                if (b != NULL) memset(b, 0xee, n);
                break;
            }
            case kPSetDataSize:
                p.setDataSize(in.u16() % 4096);
                break;
            case kPSetData: {
                const std::vector<uint8_t> data = in.bytes(in.u8());
                p.setData(data.data(), data.size());
                break;
            }
            default:
                p.freeData();
                break;
        }
        checkWhole(p);
    }
    return 0;
}
