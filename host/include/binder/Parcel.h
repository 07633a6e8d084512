/*
 * Host stand-in for libbinder's Parcel (Android 6.0 API).
 *
 * Plain data only: the host transports carry no binder objects or file descriptors inside a
 * parcel. Everything is aligned to four bytes and writes pad with zeros, as on the device.
 * A parcel keeps its first bytes inside itself, so that the small parcels of most transactions
 * never touch the heap.
 */
#ifndef ANDROID_PARCEL_H
#define ANDROID_PARCEL_H

#include <stddef.h>
#include <stdint.h>

#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {

class IBinder;
class IPCThreadState;

class Parcel {
public:
    Parcel();
    ~Parcel();

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    size_t dataCapacity() const;

    status_t setDataSize(size_t size);
    void setDataPosition(size_t pos) const;
    status_t setDataCapacity(size_t size);

    status_t setData(const uint8_t* buffer, size_t len);

    void freeData();

    status_t errorCheck() const;
    void setError(status_t err);

    // The token is the strict-mode policy word followed by the descriptor as a String16.
    status_t writeInterfaceToken(const String16& interface);
    bool enforceInterface(const String16& interface, IPCThreadState* threadState = NULL) const;
    bool checkInterface(IBinder*) const;

    status_t write(const void* data, size_t len);
    void* writeInplace(size_t len);
    status_t writeInt32(int32_t val);
    status_t writeUint32(uint32_t val);
    status_t writeInt64(int64_t val);
    status_t writeCString(const char* str);
    status_t writeString16(const String16& str);
    status_t writeString16(const char16_t* str, size_t len);
    status_t writeByteArray(size_t len, const uint8_t* val);

    status_t read(void* outData, size_t len) const;
    const void* readInplace(size_t len) const;
    int32_t readInt32() const;
    status_t readInt32(int32_t* pArg) const;
    uint32_t readUint32() const;
    status_t readUint32(uint32_t* pArg) const;
    int64_t readInt64() const;
    status_t readInt64(int64_t* pArg) const;
    const char* readCString() const;
    String16 readString16() const;
    const char16_t* readString16Inplace(size_t* outLen) const;

private:
    Parcel(const Parcel& o);
    Parcel& operator=(const Parcel& o);

    status_t growData(size_t len);
    template <class T>
    status_t writeAligned(T val);
    template <class T>
    status_t readAligned(T* pArg) const;
    template <class T>
    T readAligned() const;

    // Enough for an interface token and a few fields.
    static const size_t kInlineCapacity = 256;

    bool isInline() const { return mData == mInline; }

    uint8_t* mData;
    size_t mDataSize;
    size_t mDataCapacity;
    mutable size_t mDataPos;
    status_t mError;
    alignas(8) uint8_t mInline[kInlineCapacity];
};

}  // namespace android

#endif  // ANDROID_PARCEL_H
