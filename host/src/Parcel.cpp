/*
 * Stores a transaction's values in one flat buffer that starts in inline storage and moves to the
 * heap when it outgrows it. Writes of varying length go through writeInplace(), which pads to four
 * bytes, grows the buffer and advances the position; the reads mirror this layout and advance the
 * same position, so values must be read in the order they were written. A reader has to rewind
 * with setDataPosition(0) after writing. Each change of size or storage also moves the
 * AddressSanitizer boundary.
 */
#include <binder/Parcel.h>

#include <stdlib.h>
#include <string.h>

#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>

#if defined(__SANITIZE_ADDRESS__)
#define VSIM_PARCEL_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VSIM_PARCEL_ANNOTATIONS 1
#endif
#endif
#ifdef VSIM_PARCEL_ANNOTATIONS
#include <sanitizer/common_interface_defs.h>
#endif

namespace android {

namespace {

// The policy word a device writes in front of every interface token.
const int32_t kStrictModePenaltyGather = 0x40 << 16;

// Rounds up to a multiple of four: 0 stays 0, 5 becomes 8, 8 stays 8. A length near SIZE_MAX would
// wrap to 0, so writeInplace() and readInplace() refuse lengths above INT32_MAX first.
inline size_t padSize(size_t len) {
    return (len + 3) & ~static_cast<size_t>(3);
}

// Under AddressSanitizer the buffer's bytes past the data are marked unreadable, as they are in a
// buffer received from another process, so that a read past a parcel's data is reported even
// inside its inline storage or its spare capacity. The marked boundary always follows mDataSize.
inline void annotate(const uint8_t* buffer, size_t capacity, size_t oldSize, size_t newSize) {
#ifdef VSIM_PARCEL_ANNOTATIONS
    if (capacity > 0) {
        __sanitizer_annotate_contiguous_container(buffer, buffer + capacity, buffer + oldSize,
                                                  buffer + newSize);
    }
#else
    (void)buffer;
    (void)capacity;
    (void)oldSize;
    (void)newSize;
#endif
}

}  // namespace

Parcel::Parcel()
    : mData(mInline), mDataSize(0), mDataCapacity(kInlineCapacity), mDataPos(0), mError(NO_ERROR) {
    // Fresh storage counts as fully readable, hence the old boundary at the capacity.
    annotate(mData, mDataCapacity, mDataCapacity, 0);
}

Parcel::~Parcel() {
    // The marks must be gone before the memory is released, or its next user would be reported for
    // touching it.
    annotate(mData, mDataCapacity, mDataSize, mDataCapacity);
    if (!isInline()) free(mData);
}

const uint8_t* Parcel::data() const {
    return mData;
}

// A position past the data counts as the size: with 8 bytes of data and position 12 this returns
// 12, while dataAvail() returns 0.
size_t Parcel::dataSize() const {
    return mDataSize > mDataPos ? mDataSize : mDataPos;
}

size_t Parcel::dataAvail() const {
    return mDataPos < mDataSize ? mDataSize - mDataPos : 0;
}

size_t Parcel::dataPosition() const {
    return mDataPos;
}

size_t Parcel::dataCapacity() const {
    return mDataCapacity;
}

status_t Parcel::setDataSize(size_t size) {
    if (size > INT32_MAX) return BAD_VALUE;
    status_t err = setDataCapacity(size);
    if (err != NO_ERROR) return err;
    // The boundary moves before memset() touches the new bytes. Growing zero-fills them; shrinking
    // keeps the capacity and pulls the position back to the new end.
    annotate(mData, mDataCapacity, mDataSize, size);
    if (size > mDataSize) memset(mData + mDataSize, 0, size - mDataSize);
    mDataSize = size;
    if (mDataPos > size) mDataPos = size;
    return NO_ERROR;
}

void Parcel::setDataPosition(size_t pos) const {
    // Not checked against the data; the reads test for a position past the end themselves.
    mDataPos = pos;
}

status_t Parcel::setDataCapacity(size_t size) {
    if (size > INT32_MAX) return BAD_VALUE;
    if (size <= mDataCapacity) return NO_ERROR;
    uint8_t* data;
    // Capacity only grows here. The old buffer is unmarked whole before it is copied or
    // reallocated; if the allocation fails it is still in place, so its boundary is put back and
    // the contents survive.
    annotate(mData, mDataCapacity, mDataSize, mDataCapacity);
    if (isInline()) {
        data = static_cast<uint8_t*>(malloc(size));
        if (data != NULL) memcpy(data, mInline, mDataSize);
    } else {
        data = static_cast<uint8_t*>(realloc(mData, size));
    }
    if (data == NULL) {
        annotate(mData, mDataCapacity, mDataCapacity, mDataSize);
        return NO_MEMORY;
    }
    mData = data;
    mDataCapacity = size;
    annotate(mData, mDataCapacity, mDataCapacity, mDataSize);
    return NO_ERROR;
}

status_t Parcel::setData(const uint8_t* buffer, size_t len) {
    if (len > INT32_MAX) return BAD_VALUE;
    // |buffer| may be this parcel's own data: it is read before anything moves.
    annotate(mData, mDataCapacity, mDataSize, 0);
    // Emptied before growing, so a move off the inline storage copies nothing and a failed
    // allocation leaves an empty parcel.
    mDataSize = 0;
    mDataPos = 0;
    status_t err = setDataCapacity(len);
    if (err != NO_ERROR) return err;
    annotate(mData, mDataCapacity, 0, len);
    if (len > 0) memmove(mData, buffer, len);
    mDataSize = len;
    return NO_ERROR;
}

void Parcel::freeData() {
    annotate(mData, mDataCapacity, mDataSize, mDataCapacity);
    if (!isInline()) free(mData);
    mData = mInline;
    mDataCapacity = kInlineCapacity;
    annotate(mData, mDataCapacity, mDataCapacity, 0);
    mDataSize = mDataPos = 0;
    // Besides returning to inline storage, this clears the error; reads and writes neither set nor
    // consult it.
    mError = NO_ERROR;
}

status_t Parcel::errorCheck() const {
    return mError;
}

void Parcel::setError(status_t err) {
    mError = err;
}

status_t Parcel::growData(size_t len) {
    if (len > INT32_MAX) return BAD_VALUE;
    if (mDataPos + len <= mDataCapacity) return NO_ERROR;
    // Growing by half again keeps repeated small writes from reallocating each time: position 300
    // plus 100 bytes asks for 600, and position 40 plus 20 gives 90, raised to 256. If the extra
    // half passes INT32_MAX, only the exact need is requested.
    size_t want = ((mDataPos + len) * 3) / 2;
    if (want < 256) want = 256;
    if (want > INT32_MAX) want = mDataPos + len;
    if (want > INT32_MAX) return NO_MEMORY;
    return setDataCapacity(want);
}

// ---------------------------------------------------------------------------
// Writes

void* Parcel::writeInplace(size_t len) {
    // Returns room for the caller to fill, valid until the buffer next moves. NULL means a length
    // over the limit, a wrapped position or no memory, and then the position has not moved.
    if (len > INT32_MAX) return NULL;
    const size_t padded = padSize(len);
    if (mDataPos + padded < mDataPos) return NULL;
    if (growData(padded) != NO_ERROR) return NULL;
    uint8_t* const data = mData + mDataPos;
    // Overwriting inside existing data leaves the size alone; only a write past the end extends
    // it, and the boundary must move before those bytes are written.
    if (mDataPos + padded > mDataSize) {
        annotate(mData, mDataCapacity, mDataSize, mDataPos + padded);
        mDataSize = mDataPos + padded;
    }
    // Padding is cleared so that no stale memory travels with the parcel.
    if (padded != len) memset(data + len, 0, padded - len);
    mDataPos += padded;
    return data;
}

status_t Parcel::write(const void* data, size_t len) {
    void* const d = writeInplace(len);
    if (d == NULL) return len > INT32_MAX ? BAD_VALUE : NO_MEMORY;
    if (len > 0) memcpy(d, data, len);
    return NO_ERROR;
}

template <class T>
status_t Parcel::writeAligned(T val) {
    return write(&val, sizeof(val));
}

status_t Parcel::writeInt32(int32_t val) {
    return writeAligned(val);
}

status_t Parcel::writeUint32(uint32_t val) {
    return writeAligned(val);
}

status_t Parcel::writeInt64(int64_t val) {
    return writeAligned(val);
}

status_t Parcel::writeCString(const char* str) {
    return write(str, strlen(str) + 1);
}

status_t Parcel::writeString16(const String16& str) {
    return writeString16(str.string(), str.size());
}

status_t Parcel::writeString16(const char16_t* str, size_t len) {
    if (str == NULL) return writeInt32(-1);
    // Keeps the byte count with its terminator within INT32_MAX: the largest accepted length,
    // 1073741822, needs 2147483646 bytes.
    if (len >= INT32_MAX / sizeof(char16_t)) return BAD_VALUE;
    status_t err = writeInt32(static_cast<int32_t>(len));
    if (err != NO_ERROR) return err;
    const size_t bytes = len * sizeof(char16_t);
    // The length counts UTF-16 units without the terminator. "ab" takes 4 bytes of length plus 6
    // bytes padded to 8, 12 in all; a null string is the length -1 alone.
    uint8_t* const data = static_cast<uint8_t*>(writeInplace(bytes + sizeof(char16_t)));
    if (data == NULL) return NO_MEMORY;
    if (bytes > 0) memcpy(data, str, bytes);
    memset(data + bytes, 0, sizeof(char16_t));
    return NO_ERROR;
}

status_t Parcel::writeByteArray(size_t len, const uint8_t* val) {
    if (len > INT32_MAX) return BAD_VALUE;
    // As with strings, null is the length -1 with nothing after it, distinct from an empty array's
    // 0.
    if (val == NULL) return writeInt32(-1);
    status_t err = writeInt32(static_cast<int32_t>(len));
    if (err != NO_ERROR) return err;
    return write(val, len);
}

status_t Parcel::writeInterfaceToken(const String16& interface) {
    // enforceInterface() reads these two items in the same order, so the policy word must precede
    // the descriptor.
    writeInt32(IPCThreadState::self()->getStrictModePolicy() | kStrictModePenaltyGather);
    return writeString16(interface);
}

// ---------------------------------------------------------------------------
// Reads: every one checks what remains first and leaves the position alone when it fails.

const void* Parcel::readInplace(size_t len) const {
    if (len > INT32_MAX) return NULL;
    const size_t padded = padSize(len);
    // The position is tested first because the subtraction would wrap if it were past the end.
    // Padding must be present too: 5 bytes requested with 5 left fails, as 8 are needed.
    if (mDataPos > mDataSize || padded > mDataSize - mDataPos) return NULL;
    const void* const data = mData + mDataPos;
    mDataPos += padded;
    return data;
}

status_t Parcel::read(void* outData, size_t len) const {
    const void* const data = readInplace(len);
    if (data == NULL) return NOT_ENOUGH_DATA;
    if (len > 0) memcpy(outData, data, len);
    return NO_ERROR;
}

template <class T>
status_t Parcel::readAligned(T* pArg) const {
    if (mDataPos > mDataSize || sizeof(T) > mDataSize - mDataPos) return NOT_ENOUGH_DATA;
    // memcpy() rather than a cast, since the position may not be aligned for T.
    memcpy(pArg, mData + mDataPos, sizeof(T));
    mDataPos += sizeof(T);
    return NO_ERROR;
}

template <class T>
T Parcel::readAligned() const {
    // A failed read yields 0, which looks like a written zero; callers that must tell them apart
    // use the overload with a pointer.
    T result = 0;
    readAligned(&result);
    return result;
}

int32_t Parcel::readInt32() const {
    return readAligned<int32_t>();
}

status_t Parcel::readInt32(int32_t* pArg) const {
    return readAligned(pArg);
}

uint32_t Parcel::readUint32() const {
    return readAligned<uint32_t>();
}

status_t Parcel::readUint32(uint32_t* pArg) const {
    return readAligned(pArg);
}

int64_t Parcel::readInt64() const {
    return readAligned<int64_t>();
}

status_t Parcel::readInt64(int64_t* pArg) const {
    return readAligned(pArg);
}

const char* Parcel::readCString() const {
    if (mDataPos >= mDataSize) return NULL;
    const char* const str = reinterpret_cast<const char*>(mData + mDataPos);
    const void* const eos = memchr(str, 0, mDataSize - mDataPos);
    if (eos == NULL) return NULL;
    const size_t len = static_cast<const char*>(eos) - str;
    // A last string that is not padded ends the data: moving past its padding would make
    // dataSize() claim bytes that the parcel does not hold.
    mDataPos += padSize(len + 1);
    if (mDataPos > mDataSize) mDataPos = mDataSize;
    return str;
}

const char16_t* Parcel::readString16Inplace(size_t* outLen) const {
    *outLen = 0;
    const size_t start = mDataPos;
    // The units are read in place, so they must be aligned for char16_t; a position that is not
    // (after setDataSize() or setDataPosition() to an odd offset) holds no string.
    if (start % sizeof(char16_t) != 0) return NULL;
    int32_t size;
    if (readInt32(&size) != NO_ERROR) return NULL;
    // Rejects the -1 of a null string, other negative lengths, and lengths whose byte count would
    // exceed the limit.
    if (size >= 0 && static_cast<size_t>(size) < INT32_MAX / sizeof(char16_t) - 1) {
        const char16_t* const str = static_cast<const char16_t*>(
                readInplace((static_cast<size_t>(size) + 1) * sizeof(char16_t)));
        if (str != NULL && str[size] == 0) {
            *outLen = size;
            return str;
        }
    }
    // The length, and perhaps the units, have already been consumed, so the position goes back to
    // where the string began.
    mDataPos = start;
    return NULL;
}

String16 Parcel::readString16() const {
    size_t len;
    const char16_t* const str = readString16Inplace(&len);
    // A null string, a malformed one and an empty one all come back as an empty String16.
    if (str == NULL) return String16();
    return String16(str, len);
}

bool Parcel::enforceInterface(const String16& interface, IPCThreadState*) const {
    int32_t policy;
    if (readInt32(&policy) != NO_ERROR) return false;
    size_t len;
    const char16_t* const str = readString16Inplace(&len);
    if (str == NULL) return false;
    // Sizes are compared first so that memcmp() stays inside both strings. The policy word is read
    // past but not compared, and on a match the position is at the first argument.
    return len == interface.size() && memcmp(str, interface.string(), len * sizeof(char16_t)) == 0;
}

bool Parcel::checkInterface(IBinder* binder) const {
    return enforceInterface(binder->getInterfaceDescriptor());
}

}  // namespace android
