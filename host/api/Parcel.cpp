// The device's Parcel, in one file as on the device, though longer than the others: its writes
// and its reads share one buffer's rules (alignment, padding, the position past the data, the
// objects' offsets), and the device's behaviour at the edges is easiest kept in step read
// together.
#include <binder/Parcel.h>

#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <vector>

#include <android/log.h>
#include <binder/Binder.h>
#include <binder/BpBinder.h>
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

// The bit a device ORs into the policy word of every interface token it writes.
#define STRICT_MODE_PENALTY_GATHER (0x40 << 16)

namespace android {

namespace {

// The first word of a reply whose fat header follows: its size, then what it holds.
const int32_t kExHasReplyHeader = -128;

// A binder object as the 64-bit binder driver lays it out.
struct FlatBinderObject {
    uint32_t type;
    uint32_t flags;
    uint64_t binder;  // a local binder's weak references; for a handle, the handle
    uint64_t cookie;  // a local binder itself
};
static_assert(sizeof(FlatBinderObject) == 24, "the 64-bit driver's flat_binder_object");

const uint32_t kBinderTypeBinder = B_PACK_CHARS('s', 'b', '*', 0x85);
const uint32_t kBinderTypeHandle = B_PACK_CHARS('s', 'h', '*', 0x85);
// Any priority, and file descriptors accepted.
const uint32_t kFlatBinderFlags = 0x7f | 0x100;

// A read of a C string may move the position up to three bytes past the data (its padding):
// the buffer keeps that many spare bytes behind the data, so that the read never moves it.
const size_t kSlack = 3;
const size_t kMaxCapacity = static_cast<size_t>(INT32_MAX) + kSlack;

inline size_t padSize(size_t len) {
    return (len + 3) & ~static_cast<size_t>(3);
}

void flatten(IBinder* binder, FlatBinderObject* obj) {
    memset(obj, 0, sizeof(*obj));
    obj->type = kBinderTypeBinder;
    obj->flags = kFlatBinderFlags;
    if (binder == NULL) return;
    BBinder* const local = binder->localBinder();
    if (local == NULL) {
        // A reference to another process's object: its driver handle, when it has one.
        obj->type = kBinderTypeHandle;
        BpBinder* const remote = binder->remoteBinder();
        if (remote != NULL && remote->handle() >= 0) obj->binder = remote->handle();
        return;
    }
    obj->binder = reinterpret_cast<uintptr_t>(local->getWeakRefs());
    obj->cookie = reinterpret_cast<uintptr_t>(local);
}

// Under AddressSanitizer the buffer's bytes past dataSize() are marked unreadable, as they are in
// a buffer received from another process, so that a read past a parcel's data is reported even
// inside its inline storage or its spare capacity.
inline void annotate(const uint8_t* buffer, size_t capacity, size_t oldEnd, size_t newEnd) {
#ifdef VSIM_PARCEL_ANNOTATIONS
    if (capacity > 0) {
        __sanitizer_annotate_contiguous_container(buffer, buffer + capacity, buffer + oldEnd,
                                                  buffer + newEnd);
    }
#else
    (void)buffer;
    (void)capacity;
    (void)oldEnd;
    (void)newEnd;
#endif
}

}  // namespace

// A buffer read in place is another's memory: nothing of it is marked.
inline void Parcel::annotateBuffer(size_t oldEnd, size_t newEnd) const {
    if (!inPlace()) annotate(mData, mDataCapacity, oldEnd, newEnd);
}

// After the size or the position changed: data() holds dataSize() readable bytes, those the
// parcel never held zeroed. The buffer is large enough already, but for one read in place, which
// holds its data and nothing behind it. Inline, as on every write.
inline void Parcel::show() const {
    const size_t end = mDataSize > mDataPos ? mDataSize : mDataPos;
    if (end > mFilled && inPlace() && ownData() != NO_ERROR) {
        mError = NO_MEMORY;
        return;
    }
    if (end != mShown) {
        annotateBuffer(mShown, end);
        mShown = end;
    }
    if (end > mFilled) {
        memset(mData + mFilled, 0, end - mFilled);
        mFilled = end;
    }
}

Parcel::Parcel()
    : mData(mInline),
      mDataSize(0),
      mDataCapacity(kInlineCapacity),
      mDataPos(0),
      mFilled(0),
      mShown(0),
      mError(NO_ERROR),
      mHasBuffer(false),
      mObjects(NULL),
      mObjectsSize(0),
      mObjectsCapacity(0),
      mRelease(NULL),
      mReleaseCookie(NULL) {
    annotate(mData, mDataCapacity, mDataCapacity, 0);
}

Parcel::~Parcel() {
    if (mObjects != NULL) {
        releaseObjects(0);
        free(mObjects);
    }
    annotateBuffer(mShown, mDataCapacity);
    if (ownsHeap()) free(mData);
    releaseInPlace();
}

void Parcel::readInPlace(const uint8_t* data, size_t size, ReleaseFunc release, void* cookie) {
    freeData();
    // The inline storage is left readable while another's buffer is read.
    annotate(mData, mDataCapacity, 0, mDataCapacity);
    mData = const_cast<uint8_t*>(data);
    mDataSize = mDataCapacity = mFilled = mShown = size;
    mDataPos = 0;
    mHasBuffer = true;
    mRelease = release;
    mReleaseCookie = cookie;
}

void Parcel::releaseInPlace() const {
    if (mRelease == NULL) return;
    const ReleaseFunc release = mRelease;
    mRelease = NULL;
    release(mData, mReleaseCookie);
}

// A copy of the data with the spare bytes behind it, then the buffer read in place goes back.
status_t Parcel::ownData() const {
    if (!inPlace()) return NO_ERROR;
    const size_t capacity = mDataSize + kSlack;
    uint8_t* const data = static_cast<uint8_t*>(malloc(capacity));
    if (data == NULL) return NO_MEMORY;
    memcpy(data, mData, mDataSize);
    releaseInPlace();
    mData = data;
    mDataCapacity = capacity;
    mFilled = mDataSize;
    // Past the data the fresh buffer is unreadable; show() makes the position's bytes readable.
    annotate(mData, mDataCapacity, mDataCapacity, mDataSize);
    mShown = mDataSize;
    return NO_ERROR;
}

const uint8_t* Parcel::data() const {
    return mData;
}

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

// Makes the buffer hold at least |capacity| bytes. A |zeroed| buffer is a fresh one whose bytes
// past the old ones are zeros already, so that a position far past the data costs no writes.
status_t Parcel::growTo(size_t capacity, bool zeroed) const {
    if (capacity <= mDataCapacity) return NO_ERROR;
    if (capacity > kMaxCapacity) return NO_MEMORY;
    annotateBuffer(mShown, mDataCapacity);
    uint8_t* data;
    if (zeroed) {
        data = static_cast<uint8_t*>(calloc(capacity, 1));
        if (data != NULL) memcpy(data, mData, mFilled);
    } else if (!ownsHeap()) {
        data = static_cast<uint8_t*>(malloc(capacity));
        if (data != NULL) memcpy(data, mData, mFilled);
    } else {
        data = static_cast<uint8_t*>(realloc(mData, capacity));
    }
    if (data == NULL) {
        annotateBuffer(mDataCapacity, mShown);
        return NO_MEMORY;
    }
    if (zeroed) {
        if (ownsHeap()) free(mData);
        mFilled = capacity;
    }
    releaseInPlace();
    mData = data;
    mDataCapacity = capacity;
    annotate(mData, mDataCapacity, mDataCapacity, mShown);
    return NO_ERROR;
}

status_t Parcel::setDataSize(size_t size) {
    if (size > INT32_MAX) return BAD_VALUE;
    if (inPlace() && ownData() != NO_ERROR) return NO_MEMORY;
    if (size + kSlack > mDataCapacity) {
        status_t err = growTo(size + kSlack, false);
        if (err != NO_ERROR) return err;
    }
    mHasBuffer = true;
    if (size < mDataSize && mObjectsSize > 0) releaseObjects(size);
    mDataSize = size;
    if (mDataPos > size) mDataPos = size;
    show();
    return NO_ERROR;
}

void Parcel::setDataPosition(size_t pos) const {
    if (pos > INT32_MAX) {
        // Most likely a negative int that became a size_t.
        __android_log_print(ANDROID_LOG_FATAL, "Parcel",
                            "setDataPosition: position %zu is past INT32_MAX", pos);
        abort();
    }
    if (pos > mDataCapacity && growTo(pos, true) != NO_ERROR) {
        mError = NO_MEMORY;
        return;
    }
    mDataPos = pos;
    show();
}

status_t Parcel::setDataCapacity(size_t size) {
    if (size > INT32_MAX) return BAD_VALUE;
    if (size > mDataSize) mHasBuffer = true;
    return growTo(size + kSlack, false);
}

status_t Parcel::setData(const uint8_t* buffer, size_t len) {
    if (len > INT32_MAX) return BAD_VALUE;
    if (mObjectsSize > 0) releaseObjects(0);
    const size_t capacity = len + kSlack;
    if (capacity > mDataCapacity || inPlace()) {
        // Into a new buffer first: |buffer| may lie in this parcel's own.
        uint8_t* const data = static_cast<uint8_t*>(malloc(capacity));
        if (data == NULL) return NO_MEMORY;
        if (len > 0) memcpy(data, buffer, len);
        annotateBuffer(mShown, mDataCapacity);
        if (ownsHeap()) free(mData);
        releaseInPlace();
        mData = data;
        mDataCapacity = capacity;
        mFilled = len;
        mShown = mDataCapacity;
    } else {
        if (len > mShown) {
            annotate(mData, mDataCapacity, mShown, len);
            mShown = len;
        }
        if (len > 0) memmove(mData, buffer, len);
        if (len > mFilled) mFilled = len;
    }
    mHasBuffer = true;
    mDataSize = len;
    mDataPos = 0;
    show();
    return NO_ERROR;
}

status_t Parcel::appendFrom(const Parcel* parcel, size_t start, size_t len) {
    if (parcel == NULL || start > INT32_MAX || len > INT32_MAX) return BAD_VALUE;
    if (len == 0) return NO_ERROR;
    const size_t size = parcel->dataSize();
    if (start > size || len > size - start) return BAD_VALUE;
    const size_t at = mDataPos;
    const size_t end = at + len;
    if (end > INT32_MAX) return NO_MEMORY;
    // A copy of |parcel|'s first, in case it is this one and reads in place.
    if (inPlace() && ownData() != NO_ERROR) return NO_MEMORY;
    status_t err = end + kSlack > mDataCapacity ? growTo(end + kSlack, false) : NO_ERROR;
    if (err != NO_ERROR) return err;
    mHasBuffer = true;
    // The range is written below; the position's bytes before it are held already.
    if (end > mFilled) mFilled = end;
    if (end > mDataSize) mDataSize = end;
    mDataPos = end;
    show();
    // Only now: |parcel| may be this one, whose buffer may have moved.
    memmove(mData + at, parcel->mData + start, len);

    const size_t count = parcel->mObjectsSize;
    for (size_t i = 0; i < count; ++i) {
        const Object o = parcel->mObjects[i];
        if (len < sizeof(FlatBinderObject) || o.offset < start ||
            o.offset - start > len - sizeof(FlatBinderObject)) {
            continue;
        }
        err = recordObject(at + (o.offset - start), o.binder);
        if (err != NO_ERROR) return err;
    }
    return NO_ERROR;
}

void Parcel::freeData() {
    if (mObjects != NULL) {
        releaseObjects(0);
        free(mObjects);
        mObjects = NULL;
        mObjectsCapacity = 0;
    }
    annotateBuffer(mShown, mDataCapacity);
    if (ownsHeap()) free(mData);
    releaseInPlace();
    mData = mInline;
    mDataCapacity = kInlineCapacity;
    annotate(mData, mDataCapacity, mDataCapacity, 0);
    mDataSize = mDataPos = mFilled = mShown = 0;
    mError = NO_ERROR;
    mHasBuffer = false;
}

status_t Parcel::errorCheck() const {
    return mError;
}

void Parcel::setError(status_t err) {
    mError = err;
}

size_t Parcel::ipcObjectsCount() const {
    return mObjectsSize;
}

status_t Parcel::recordObject(size_t offset, IBinder* binder) {
    for (size_t i = 0; i < mObjectsSize; ++i) {
        if (mObjects[i].offset == offset) {
            binder->incStrong(this);
            mObjects[i].binder->decStrong(this);
            mObjects[i].binder = binder;
            return NO_ERROR;
        }
    }
    if (mObjectsSize == mObjectsCapacity) {
        const size_t capacity = mObjectsCapacity == 0 ? 4 : mObjectsCapacity * 2;
        Object* const objects = static_cast<Object*>(realloc(mObjects, capacity * sizeof(Object)));
        if (objects == NULL) return NO_MEMORY;
        mObjects = objects;
        mObjectsCapacity = capacity;
    }
    binder->incStrong(this);
    mObjects[mObjectsSize].offset = offset;
    mObjects[mObjectsSize].binder = binder;
    ++mObjectsSize;
    return NO_ERROR;
}

// Releases the objects that do not lie wholly below |keepBelow|.
void Parcel::releaseObjects(size_t keepBelow) {
    size_t kept = 0;
    for (size_t i = 0; i < mObjectsSize; ++i) {
        const Object o = mObjects[i];
        if (o.offset + sizeof(FlatBinderObject) <= keepBelow) {
            mObjects[kept++] = o;
        } else {
            o.binder->decStrong(this);
        }
    }
    mObjectsSize = kept;
}

// ---------------------------------------------------------------------------
// Writes

void* Parcel::writeInplace(size_t len) {
    if (len > INT32_MAX) return NULL;
    if (len == 0 && !mHasBuffer) return NULL;
    const size_t padded = padSize(len);
    const size_t end = mDataPos + padded;
    if (end > INT32_MAX) return NULL;
    if (inPlace() && ownData() != NO_ERROR) return NULL;
    if (end + kSlack > mDataCapacity) {
        // Room for half as much again, for a parcel written a field at a time; but a block
        // larger than what the parcel holds takes just its own room, so that it is copied once.
        size_t want = (end * 3) / 2 + kSlack;
        if (padded >= mDataCapacity || want > kMaxCapacity) want = end + kSlack;
        if (growTo(want, false) != NO_ERROR) return NULL;
    }
    mHasBuffer = true;
    uint8_t* const data = mData + mDataPos;
    // The caller fills what it asked for; the position's bytes before it are held already.
    if (end > mFilled) mFilled = end;
    if (end > mDataSize) mDataSize = end;
    mDataPos = end;
    show();
    if (padded != len) memset(data + len, 0, padded - len);
    return data;
}

status_t Parcel::write(const void* data, size_t len) {
    if (len > INT32_MAX) return BAD_VALUE;
    void* const d = writeInplace(len);
    if (d == NULL) return len == 0 ? NO_ERROR : NO_MEMORY;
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

status_t Parcel::writeString8(const String8& str) {
    const size_t len = str.bytes();
    if (len >= INT32_MAX) return BAD_VALUE;
    status_t err = writeInt32(static_cast<int32_t>(len));
    // An empty string is its length alone: readString8() reads nothing behind a zero length.
    if (err == NO_ERROR && len > 0) err = write(str.string(), len + 1);
    return err;
}

status_t Parcel::writeString16(const String16& str) {
    return writeString16(str.string(), str.size());
}

status_t Parcel::writeString16(const char16_t* str, size_t len) {
    if (str == NULL) return writeInt32(-1);
    // The device writes the length word of a string too long for an int32 and reports success;
    // here it fails cleanly, with nothing written.
    if (len >= INT32_MAX / sizeof(char16_t)) return BAD_VALUE;
    status_t err = writeInt32(static_cast<int32_t>(len));
    if (err != NO_ERROR) return err;
    const size_t bytes = len * sizeof(char16_t);
    uint8_t* const data = static_cast<uint8_t*>(writeInplace(bytes + sizeof(char16_t)));
    if (data == NULL) return NO_MEMORY;
    if (bytes > 0) memcpy(data, str, bytes);
    memset(data + bytes, 0, sizeof(char16_t));
    return NO_ERROR;
}

status_t Parcel::writeByteArray(size_t len, const uint8_t* val) {
    if (len > INT32_MAX) return BAD_VALUE;
    if (val == NULL) return writeInt32(-1);
    status_t err = writeInt32(static_cast<int32_t>(len));
    if (err != NO_ERROR) return err;
    return write(val, len);
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& val) {
    FlatBinderObject obj;
    flatten(val.get(), &obj);
    void* const d = writeInplace(sizeof(obj));
    if (d == NULL) return NO_MEMORY;
    memcpy(d, &obj, sizeof(obj));
    if (val == NULL) return NO_ERROR;
    return recordObject(mDataPos - sizeof(obj), val.get());
}

status_t Parcel::writeNoException() {
    return writeInt32(0);
}

status_t Parcel::writeInterfaceToken(const String16& interface) {
    writeInt32(IPCThreadState::self()->getStrictModePolicy() | STRICT_MODE_PENALTY_GATHER);
    return writeString16(interface);
}

// ---------------------------------------------------------------------------
// Reads: every one checks what remains first. Those that fail leave the position alone, but for
// the strings' length words, consumed as on the device.

const void* Parcel::readInplace(size_t len) const {
    if (len > INT32_MAX) return NULL;
    const size_t padded = padSize(len);
    if (mDataPos > mDataSize || padded > mDataSize - mDataPos) return NULL;
    const void* const data = mData + mDataPos;
    mDataPos += padded;
    return data;
}

status_t Parcel::read(void* outData, size_t len) const {
    if (len > INT32_MAX) return BAD_VALUE;
    const void* const data = readInplace(len);
    if (data == NULL) return NOT_ENOUGH_DATA;
    if (len > 0) memcpy(outData, data, len);
    return NO_ERROR;
}

template <class T>
status_t Parcel::readAligned(T* pArg) const {
    // memcpy(): after setDataSize() or setDataPosition() the position may be odd.
    if (mDataPos > mDataSize || sizeof(T) > mDataSize - mDataPos) return NOT_ENOUGH_DATA;
    memcpy(pArg, mData + mDataPos, sizeof(T));
    mDataPos += sizeof(T);
    return NO_ERROR;
}

template <class T>
T Parcel::readAligned() const {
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
    // Past the padding even when the data ends before it: dataSize() follows. The spare bytes
    // behind the data hold the padding, so the buffer does not move.
    mDataPos += padSize(len + 1);
    show();
    return str;
}

String8 Parcel::readString8() const {
    const int32_t size = readInt32();
    if (size > 0 && size < INT32_MAX) {
        const char* const str =
                static_cast<const char*>(readInplace(static_cast<size_t>(size) + 1));
        if (str != NULL) return String8(str, static_cast<size_t>(size));
    }
    return String8();
}

// The units of a String16 and their count, by the device's rules: the length word is consumed
// whenever there is one; a negative length, or one the data cannot hold with a terminator unit,
// gives NULL; the terminator unit itself is not checked, nor the alignment.
const uint8_t* Parcel::readString16Units(size_t* outLen) const {
    *outLen = 0;
    const int32_t size = readInt32();
    if (size < 0 || size >= INT32_MAX) return NULL;
    const void* const units = readInplace((static_cast<size_t>(size) + 1) * sizeof(char16_t));
    if (units == NULL) return NULL;
    *outLen = static_cast<size_t>(size);
    return static_cast<const uint8_t*>(units);
}

const char16_t* Parcel::readString16Inplace(size_t* outLen) const {
    return reinterpret_cast<const char16_t*>(readString16Units(outLen));
}

String16 Parcel::readString16() const {
    size_t len;
    const uint8_t* const units = readString16Units(&len);
    if (units == NULL || len == 0) return String16();
    if (reinterpret_cast<uintptr_t>(units) % alignof(char16_t) == 0) {
        return String16(reinterpret_cast<const char16_t*>(units), len);
    }
    // At an odd position the units are copied to aligned memory before anything reads them.
    std::vector<char16_t> aligned(len);
    memcpy(aligned.data(), units, len * sizeof(char16_t));
    return String16(aligned.data(), len);
}

sp<IBinder> Parcel::readStrongBinder() const {
    FlatBinderObject obj;
    if (mDataPos > mDataSize || sizeof(obj) > mDataSize - mDataPos) return NULL;
    const size_t offset = mDataPos;
    memcpy(&obj, mData + offset, sizeof(obj));
    mDataPos += sizeof(obj);
    // Only an object this parcel recorded, and still as it was written: a copy of the bytes
    // (setData()) or bytes written over it give no binder.
    for (size_t i = 0; i < mObjectsSize; ++i) {
        if (mObjects[i].offset != offset) continue;
        FlatBinderObject expected;
        flatten(mObjects[i].binder, &expected);
        if (memcmp(&expected, &obj, sizeof(obj)) == 0) return mObjects[i].binder;
        break;
    }
    return NULL;
}

int32_t Parcel::readExceptionCode() const {
    const int32_t code = readInt32();
    if (code != kExHasReplyHeader) return code;
    // The header's size counts from its own first word. A size that points before the parcel's
    // start gives a negative position, and setDataPosition() aborts, as on the device.
    const uint32_t headerStart = static_cast<uint32_t>(mDataPos);
    const uint32_t headerSize = static_cast<uint32_t>(readInt32());
    const int32_t end = static_cast<int32_t>(headerStart + headerSize);
    setDataPosition(static_cast<size_t>(static_cast<ssize_t>(end)));
    return 0;
}

bool Parcel::enforceInterface(const String16& interface, IPCThreadState* threadState) const {
    const int32_t policy = readInt32();
    if (threadState == NULL) threadState = IPCThreadState::self();
    threadState->setStrictModePolicy(policy);
    // A token that cannot be read compares as the empty string.
    size_t len;
    const uint8_t* const units = readString16Units(&len);
    if (units == NULL) return interface.size() == 0;
    return len == interface.size() &&
           memcmp(units, interface.string(), len * sizeof(char16_t)) == 0;
}

bool Parcel::checkInterface(IBinder* binder) const {
    return enforceInterface(binder->getInterfaceDescriptor());
}

}  // namespace android
