// The kernel binder driver's transport without the device: its command buffers against bytes
// built by hand, and a parcel's binder objects as the driver carries them.
#include <string.h>

#include <vector>

#include <binder/Binder.h>
#include <binder/HostBinder.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include "host/driver/Commands.h"
#include "host/driver/ParcelObjects.h"

namespace android {
namespace host {
namespace {

// Checks the byte streams exchanged with the binder driver as plain memory, with no device opened.
// Commands put into a CommandBuffer are compared with a vector built through append, and
// hand-built returns are copied into a ReturnReader and stepped through one by one. The parcel
// tests go both ways: ParcelObjects::offsets finds the binder objects in an outgoing parcel, and
// fromDriver rebuilds a parcel from raw data, an offset list and a resolver for handles. Since
// append copies a value's memory as it is, structs are cleared or fully set before they go through
// it.
template <class T>
void append(std::vector<uint8_t>* bytes, const T& value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    bytes->insert(bytes->end(), p, p + sizeof(value));
}

TEST(DriverCommandsTest, CommandsAreTheirCodeThenTheirArgument) {
    CommandBuffer out;
    out.put(BC_ENTER_LOOPER);
    out.put(BC_ACQUIRE, static_cast<uint32_t>(7));
    out.putPtrCookie(BC_ACQUIRE_DONE, 0x1122334455667788ull, 0x99);
    out.putHandleCookie(BC_REQUEST_DEATH_NOTIFICATION, 3, 0xabcdef0123ull);
    binder_transaction_data tr;
    // The whole struct is compared by memcmp below. The handle fills only part of the target
    // union, so without this the bytes around it would be indeterminate.
    memset(&tr, 0, sizeof(tr));
    tr.target.handle = 5;
    tr.code = 42;
    tr.flags = TF_ACCEPT_FDS | TF_ONE_WAY;
    out.putTransaction(BC_TRANSACTION, tr);
    out.put(BC_FREE_BUFFER, static_cast<binder_uintptr_t>(0x7000));

    std::vector<uint8_t> want;
    append(&want, static_cast<uint32_t>(BC_ENTER_LOOPER));
    append(&want, static_cast<uint32_t>(BC_ACQUIRE));
    append(&want, static_cast<uint32_t>(7));
    append(&want, static_cast<uint32_t>(BC_ACQUIRE_DONE));
    append(&want, static_cast<uint64_t>(0x1122334455667788ull));
    append(&want, static_cast<uint64_t>(0x99));
    append(&want, static_cast<uint32_t>(BC_REQUEST_DEATH_NOTIFICATION));
    append(&want, static_cast<uint32_t>(3));  // packed: the cookie right behind the handle
    append(&want, static_cast<uint64_t>(0xabcdef0123ull));
    append(&want, static_cast<uint32_t>(BC_TRANSACTION));
    append(&want, tr);
    append(&want, static_cast<uint32_t>(BC_FREE_BUFFER));
    append(&want, static_cast<uint64_t>(0x7000));
    // Fatal on a mismatch, because the memcmp below reads want.size() bytes from both sides.
    ASSERT_EQ(want.size(), out.size());
    EXPECT_EQ(0, memcmp(want.data(), out.data(), want.size()));
    // Counted by hand, apart from append: each command is a 4-byte code plus its argument, so 4,
    // 4+4, 4+16, 4+12, 4+sizeof(tr) and 4+8.
    EXPECT_EQ(4u + 4 + 4 + 4 + 16 + 4 + 12 + 4 + sizeof(tr) + 4 + 8, out.size());

    // The driver stops at a reply it could not deliver: what it did not take stays, in order.
    const size_t tail = 4 + 8;
    // Leaves only the last command, a 4-byte code and an 8-byte pointer. After a partial consume,
    // data() has to point at the first byte not taken.
    out.consume(out.size() - tail);
    ASSERT_EQ(tail, out.size());
    uint32_t cmd;
    memcpy(&cmd, out.data(), sizeof(cmd));
    EXPECT_EQ(static_cast<uint32_t>(BC_FREE_BUFFER), cmd);
    // Asking for more than the 12 bytes left must empty the buffer, not wrap its size around.
    out.consume(100);
    EXPECT_TRUE(out.empty());
}

TEST(DriverCommandsTest, ReturnsAreReadByTheSizeTheirCodeCarries) {
    std::vector<uint8_t> in;
    append(&in, static_cast<uint32_t>(BR_NOOP));
    append(&in, static_cast<uint32_t>(BR_INCREFS));
    binder_ptr_cookie pc = {0x1000, 0x2000};
    append(&in, pc);
    append(&in, static_cast<uint32_t>(BR_DEAD_BINDER));
    append(&in, static_cast<binder_uintptr_t>(77));
    binder_transaction_data tr;
    memset(&tr, 0, sizeof(tr));
    tr.code = 9;
    tr.sender_pid = 0;
    tr.sender_euid = 1000;
    append(&in, static_cast<uint32_t>(BR_TRANSACTION));
    append(&in, tr);
    append(&in, static_cast<uint32_t>(BR_TRANSACTION_COMPLETE));
    // Cut short: a reply whose argument the buffer does not hold.
    append(&in, static_cast<uint32_t>(BR_REPLY));
    // Ten bytes are fewer than the binder_transaction_data that BR_REPLY announces, so the code
    // can be read but its argument cannot.
    in.insert(in.end(), 10, 0);
    // The memcpy into the reader's own buffer checks nothing, so the input has to fit first.
    ASSERT_LE(in.size(), ReturnReader::kCapacity);

    ReturnReader reader;
    memcpy(reader.buffer(), in.data(), in.size());
    // The reader learns only here how many bytes of its buffer are valid; next() must not go past
    // them.
    reader.filled(in.size());
    uint32_t cmd;
    ReturnArg arg;
    ASSERT_TRUE(reader.next(&cmd, &arg, sizeof(arg)));
    EXPECT_EQ(static_cast<uint32_t>(BR_NOOP), cmd);
    ASSERT_TRUE(reader.next(&cmd, &arg, sizeof(arg)));
    EXPECT_EQ(static_cast<uint32_t>(BR_INCREFS), cmd);
    EXPECT_EQ(0x1000u, arg.ptrCookie.ptr);
    EXPECT_EQ(0x2000u, arg.ptrCookie.cookie);
    ASSERT_TRUE(reader.next(&cmd, &arg, sizeof(arg)));
    EXPECT_EQ(static_cast<uint32_t>(BR_DEAD_BINDER), cmd);
    EXPECT_EQ(77u, arg.cookie);
    ASSERT_TRUE(reader.next(&cmd, &arg, sizeof(arg)));
    EXPECT_EQ(static_cast<uint32_t>(BR_TRANSACTION), cmd);
    EXPECT_EQ(9u, arg.transaction.code);
    EXPECT_EQ(1000u, arg.transaction.sender_euid);
    ASSERT_TRUE(reader.next(&cmd, &arg, sizeof(arg)));
    EXPECT_EQ(static_cast<uint32_t>(BR_TRANSACTION_COMPLETE), cmd);
    // The cut-short reply still counts as pending until next() fails on it. That failure drops the
    // remainder, so a loop that runs while pending() holds comes to an end.
    EXPECT_TRUE(reader.pending());
    EXPECT_FALSE(reader.next(&cmd, &arg, sizeof(arg)));
    EXPECT_FALSE(reader.pending());
}

// Adds nothing to BBinder: the tests need only distinct objects whose pointers they can compare.
class Local : public BBinder {};

TEST(DriverParcelObjectsTest, OutgoingObjectsAreTheirOffsets) {
    sp<IBinder> local = new Local;
    Parcel p;
    p.writeInt32(1);
    p.writeStrongBinder(local);
    p.writeStrongBinder(NULL);  // plain data
    p.writeStrongBinder(local);
    std::vector<binder_size_t> offsets;
    ASSERT_EQ(NO_ERROR, ParcelObjects::offsets(p, &offsets));
    // The int32 takes bytes 0 to 3, the first object 4 to 27, the NULL binder 28 to 51 and the
    // last object starts at 52. The NULL takes up room but gets no offset.
    EXPECT_EQ((std::vector<binder_size_t>{4, 52}), offsets);

    flat_binder_object obj;
    memcpy(&obj, p.data() + 4, sizeof(obj));
    EXPECT_EQ(static_cast<uint32_t>(BINDER_TYPE_BINDER), obj.hdr.type);
    EXPECT_EQ(0x17fu, obj.flags);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(local->localBinder()), obj.cookie);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(local->localBinder()->getWeakRefs()), obj.binder);

    // Bytes written over an object make it plain data.
    p.setDataPosition(52);
    p.writeInt32(0);
    ASSERT_EQ(NO_ERROR, ParcelObjects::offsets(p, &offsets));
    // The vector still held {4, 52} from the first call, so this also shows that offsets()
    // replaces its contents instead of adding to them.
    EXPECT_EQ((std::vector<binder_size_t>{4}), offsets);

    // A binder that is neither this process's object nor a driver handle cannot go.
    Parcel q;
    q.writeStrongBinder(remoteBinderFor(local));
    EXPECT_EQ(INVALID_OPERATION, ParcelObjects::offsets(q, &offsets));
}

TEST(DriverParcelObjectsTest, IncomingObjectsAreRecordedAgain) {
    sp<IBinder> local = new Local;
    sp<IBinder> forHandle = new Local;  // what the resolver makes of handle 6
    std::vector<uint8_t> data;
    append(&data, static_cast<int32_t>(5));
    flat_binder_object own;
    ParcelObjects::flatten(local.get(), &own);
    append(&data, own);
    flat_binder_object handle;
    memset(&handle, 0, sizeof(handle));
    handle.hdr.type = BINDER_TYPE_HANDLE;
    handle.flags = 0x7f;  // another writer's flags
    handle.handle = 6;
    append(&data, handle);
    // With 24-byte objects behind a 4-byte int the data ends at 52, so 4 and 28 are the two
    // objects.
    const std::vector<binder_size_t> offsets = {4, 28, 1000};  // the last one outside the data

    std::vector<uint32_t> asked;
    Parcel p;
    ASSERT_EQ(NO_ERROR, ParcelObjects::fromDriver(&p, data.data(), data.size(), offsets.data(),
                                                  offsets.size(), [&](uint32_t h) {
                                                      asked.push_back(h);
                                                      return forHandle;
                                                  }));
    // Only the handle goes to the resolver; the process's own object is recovered from the
    // pointers flattened into it.
    EXPECT_EQ((std::vector<uint32_t>{6}), asked);
    // The offset outside the data is dropped without failing the call.
    EXPECT_EQ(2u, p.ipcObjectsCount());
    EXPECT_EQ(0u, p.dataPosition());
    EXPECT_EQ(5, p.readInt32());
    EXPECT_EQ(local, p.readStrongBinder());
    EXPECT_EQ(forHandle, p.readStrongBinder());
}

// A parcel that reads a received buffer in place gives it back exactly once, whether it is done
// with it or has taken a copy of its own because something wrote to it or moved past its data;
// whatever it holds afterwards are the buffer's bytes and what was done to them.
TEST(DriverParcelObjectsTest, AParcelReadInPlaceGivesItsBufferBackOnce) {
    struct Released {
        const uint8_t* data = NULL;
        int times = 0;
    };
    auto release = [](const uint8_t* data, void* cookie) {
        Released* const r = static_cast<Released*>(cookie);
        r->data = data;
        ++r->times;
    };
    const uint8_t bytes[] = {'a', 'b', 'c', 0, 1, 0, 0, 0, 'x', 0};  // "abc", 1, "x" unpadded
    const struct {
        const char* what;
        void (*use)(Parcel* p);
        bool releasedAtOnce;
        std::vector<uint8_t> after;  // empty: not looked at
    } cases[] = {
            {"read whole",
             [](Parcel* p) {
                 p->readCString();
                 p->readInt32();
             },
             false,
             {'a', 'b', 'c', 0, 1, 0, 0, 0, 'x', 0}},
            {"read past its data",
             [](Parcel* p) {
                 p->setDataPosition(8);
                 p->readCString();
             },
             true,
             {'a', 'b', 'c', 0, 1, 0, 0, 0, 'x', 0, 0, 0}},
            {"positioned past its data", [](Parcel* p) { p->setDataPosition(64); }, true, {}},
            {"written to",
             [](Parcel* p) {
                 p->setDataPosition(4);
                 p->writeInt32(2);
             },
             true,
             {'a', 'b', 'c', 0, 2, 0, 0, 0, 'x', 0}},
            {"resized", [](Parcel* p) { p->setDataSize(4); }, true, {'a', 'b', 'c', 0}},
            {"appended to itself",
             [](Parcel* p) {
                 p->setDataPosition(p->dataSize());
                 p->appendFrom(p, 0, 4);
             },
             true,
             {'a', 'b', 'c', 0, 1, 0, 0, 0, 'x', 0, 'a', 'b', 'c', 0}},
            {"given other bytes",
             [](Parcel* p) { p->setData(reinterpret_cast<const uint8_t*>("z"), 2); },
             true,
             {'z', 0}},
            {"freed", [](Parcel* p) { p->freeData(); }, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Released released;
        {
            Parcel p;
            ParcelObjects::readInPlace(&p, bytes, sizeof(bytes), release, &released);
            EXPECT_EQ(bytes, p.data());
            c.use(&p);
            EXPECT_EQ(c.releasedAtOnce ? 1 : 0, released.times);
            EXPECT_EQ(!c.releasedAtOnce, p.data() == bytes);
            if (!c.after.empty()) {
                ASSERT_EQ(c.after.size(), p.dataSize());
                EXPECT_EQ(0, memcmp(c.after.data(), p.data(), c.after.size()));
            }
        }
        EXPECT_EQ(1, released.times);
        EXPECT_EQ(bytes, released.data);
    }
}

}  // namespace
}  // namespace host
}  // namespace android
