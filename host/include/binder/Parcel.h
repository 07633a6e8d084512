/*
 * Host stand-in for libbinder's Parcel (Android 6.0 API).
 *
 * Everything is aligned to four bytes and writes pad with zeros, as on the device, and reads
 * behave as the device's do at the edges too (see the comments below). A parcel keeps its first
 * bytes inside itself, so that the small parcels of most transactions never touch the heap.
 *
 * Binder objects are kept as the device keeps them: the parcel holds a strong reference to each
 * one and records where its flat object lies. They work within the process and, on the kernel's
 * binder driver, between processes; the socket transport carries plain data only and refuses a
 * parcel that holds any (ipcObjectsCount()).
 * File descriptors are not carried at all.
 *
 * data() always holds dataSize() readable bytes, even when the position has moved past the data
 * (dataSize() then follows the position, as on the device): bytes the parcel held there before
 * are kept, bytes it never held read as zeros.
 *
 * On the kernel's binder driver a parcel may read a received transaction in place, from the
 * driver's buffer, as the device's does: it gives the buffer back when it is done with it, and
 * takes a copy of its own first if anything writes to it or moves past its data.
 */
#ifndef ANDROID_PARCEL_H
#define ANDROID_PARCEL_H

#include <stddef.h>
#include <stdint.h>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/String8.h>

namespace android {

class IBinder;
class IPCThreadState;

namespace host {
class ParcelObjects;
}

class Parcel {
public:
    Parcel();
    ~Parcel();

    const uint8_t* data() const;
    // The larger of the data's size and the read position.
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    size_t dataCapacity() const;

    // Growing again after shrinking keeps the bytes that were there.
    status_t setDataSize(size_t size);
    // A position above INT32_MAX aborts the process, as on the device.
    void setDataPosition(size_t pos) const;
    status_t setDataCapacity(size_t size);

    // Copies the bytes only: binder objects in them are not carried over.
    status_t setData(const uint8_t* buffer, size_t len);

    // Appends |len| bytes of |parcel| from |start|, with the binder objects that lie in them.
    status_t appendFrom(const Parcel* parcel, size_t start, size_t len);

    void freeData();

    status_t errorCheck() const;
    void setError(status_t err);

    // The token is the calling thread's strict-mode policy (with the gather bit) followed by the
    // descriptor as a String16. enforceInterface() stores the policy word it reads as the
    // thread's, then compares the descriptor as readString16() reads it.
    status_t writeInterfaceToken(const String16& interface);
    bool enforceInterface(const String16& interface, IPCThreadState* threadState = NULL) const;
    bool checkInterface(IBinder*) const;

    status_t write(const void* data, size_t len);
    // NULL for a length of 0 on a parcel that has no buffer yet, as on the device.
    void* writeInplace(size_t len);
    status_t writeInt32(int32_t val);
    status_t writeUint32(uint32_t val);
    status_t writeInt64(int64_t val);
    status_t writeCString(const char* str);
    status_t writeString8(const String8& str);
    status_t writeString16(const String16& str);
    status_t writeString16(const char16_t* str, size_t len);
    status_t writeByteArray(size_t len, const uint8_t* val);
    status_t writeStrongBinder(const sp<IBinder>& val);
    status_t writeNoException();

    status_t read(void* outData, size_t len) const;
    const void* readInplace(size_t len) const;
    int32_t readInt32() const;
    status_t readInt32(int32_t* pArg) const;
    uint32_t readUint32() const;
    status_t readUint32(uint32_t* pArg) const;
    int64_t readInt64() const;
    status_t readInt64(int64_t* pArg) const;
    // Moves past the string's padding even when the data ends before it.
    const char* readCString() const;
    String8 readString8() const;
    String16 readString16() const;
    // Consumes the length word whenever there is one, even when the string then fails. The
    // terminator unit is not checked, and at an odd position the units are not aligned: copy
    // them out with memcpy().
    const char16_t* readString16Inplace(size_t* outLen) const;
    sp<IBinder> readStrongBinder() const;
    // 0, or the exception code; a fat reply header is skipped and reads as 0.
    int32_t readExceptionCode() const;

    // How many binder objects the parcel holds.
    size_t ipcObjectsCount() const;

private:
    // The kernel driver's transport reads and records the objects' offsets, and hands over the
    // buffers it reads in place (host/driver/).
    friend class host::ParcelObjects;

    // Gives a buffer read in place back to its owner.
    typedef void (*ReleaseFunc)(const uint8_t* data, void* cookie);

    Parcel(const Parcel& o);
    Parcel& operator=(const Parcel& o);

    struct Object {
        size_t offset;
        IBinder* binder;  // holds a strong reference
    };

    status_t growTo(size_t capacity, bool zeroed) const;
    void show() const;
    void annotateBuffer(size_t oldEnd, size_t newEnd) const;
    // Reads |size| bytes at |data| in place; |release| gives them back.
    void readInPlace(const uint8_t* data, size_t size, ReleaseFunc release, void* cookie);
    // A parcel reading in place takes a copy of its own and gives the buffer back.
    status_t ownData() const;
    void releaseInPlace() const;
    const uint8_t* readString16Units(size_t* outLen) const;
    status_t recordObject(size_t offset, IBinder* binder);
    void releaseObjects(size_t keepBelow);
    template <class T>
    status_t writeAligned(T val);
    template <class T>
    status_t readAligned(T* pArg) const;
    template <class T>
    T readAligned() const;

    // Enough for an interface token and a few fields.
    static const size_t kInlineCapacity = 256;

    bool isInline() const { return mData == mInline; }
    bool inPlace() const { return mRelease != NULL; }
    // Whether mData is this parcel's to free.
    bool ownsHeap() const { return !isInline() && !inPlace(); }

    // The buffer moves when setDataPosition() puts the position past it.
    mutable uint8_t* mData;
    size_t mDataSize;
    mutable size_t mDataCapacity;
    mutable size_t mDataPos;
    // The buffer's first bytes that hold data, old data or zeros; never less than dataSize().
    mutable size_t mFilled;
    // Where the bytes that data() may be read to end, as the sanitizer was last told.
    mutable size_t mShown;
    mutable status_t mError;
    bool mHasBuffer;
    Object* mObjects;
    size_t mObjectsSize;
    size_t mObjectsCapacity;
    // While the parcel reads a buffer in place, what gives it back.
    mutable ReleaseFunc mRelease;
    mutable void* mReleaseCookie;
    alignas(8) uint8_t mInline[kInlineCapacity];
};

}  // namespace android

#endif  // ANDROID_PARCEL_H
