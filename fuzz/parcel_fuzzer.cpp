// Runs arbitrary sequences of reads (and the writes that share their bookkeeping) over arbitrary
// parcel data. Every pointer a read returns must lie inside the data with all the bytes it
// promises, and the parcel must stay whole: its data() holds dataSize() readable bytes, as a
// transport that copies it out relies on, even when the position has moved past the data.
#include <stdlib.h>
#include <string.h>

#include <binder/Binder.h>
#include <binder/HostBinder.h>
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
    FUZZ_CHECK(copy.ipcObjectsCount() == 0);
}

// readExceptionCode() moves to wherever a fat header's size points: before the start it aborts,
// as on the device, and far past the data it makes the parcel that large. Only sizes that point
// near the data are followed here.
bool exceptionSkipNearTheData(const Parcel& parcel) {
    const size_t pos = parcel.dataPosition();
    const int32_t code = parcel.readInt32();
    const int32_t size = parcel.readInt32();
    parcel.setDataPosition(pos);
    if (code != -128) return true;
    const int64_t end = static_cast<int64_t>(pos) + 4 + size;
    return end >= 0 && end <= static_cast<int64_t>(parcel.dataSize()) + 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const sp<Descriptor> sBinder = new Descriptor;
    static const String16 sOther("quilvo.IOther");
    static const sp<IBinder> sRemote = host::remoteBinderFor(sBinder);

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
                    // Neither its terminator unit nor its alignment is checked, as on the device.
                    checkWithin(p, s, (len + 1) * sizeof(char16_t));
                } else {
                    // The length word is consumed whenever there is one.
                    FUZZ_CHECK(len == 0 && (p.dataPosition() == before ||
                                            p.dataPosition() == before + sizeof(int32_t)));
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
                // Past the data too, where dataSize() follows the position.
                p.setDataPosition(in.u16() % (p.dataSize() + 65));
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
            case kPWriteString8:
                p.writeString8(String8(in.text(in.u8()).c_str()));
                break;
            case kPReadString8: {
                String8 s = p.readString8();
                break;
            }
            case kPWriteNoException:
                p.writeNoException();
                break;
            case kPReadExceptionCode:
                if (exceptionSkipNearTheData(p)) p.readExceptionCode();
                break;
            case kPWriteStrongBinder: {
                const uint8_t which = in.u8() % 3;
                p.writeStrongBinder(which == 0   ? NULL
                                    : which == 1 ? sp<IBinder>(sBinder)
                                                 : sRemote);
                break;
            }
            case kPReadStrongBinder: {
                // Only what was written, never a binder made up from the bytes.
                sp<IBinder> b = p.readStrongBinder();
                FUZZ_CHECK(b == NULL || b == sBinder || b == sRemote);
                break;
            }
            case kPAppendFrom: {
                // From itself, or from a copy that holds the same objects.
                const size_t start = in.u16() % (p.dataSize() + 1);
                const size_t len = in.u16() % (p.dataSize() + 1);
                const bool fromItself = (in.u8() & 1) != 0;
                // Each append may double the parcel: a bound keeps a run short.
                if (p.dataSize() > 16384) break;
                if (fromItself) {
                    p.appendFrom(&p, start, len);
                } else {
                    Parcel other;
                    other.appendFrom(&p, 0, p.dataSize());
                    p.appendFrom(&other, start, len);
                }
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
