// The stand-in's Parcel gives the device's bytes, results, read positions and dataSize(), edge
// cases included, in one table; its storage keeps every byte across growth and replacement; the
// calling thread's strict-mode policy travels as on the device; binder objects work within the
// process and are refused between processes. Longer than most test files: most of it is the one
// table, a row per sequence with the device's bytes, which is easier to check against the device
// whole than split.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <android/log.h>
#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/HostBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <gtest/gtest.h>

#include "host/sockets/SocketRef.h"
#include "support/BinderDir.h"
#include "support/Deadline.h"
#include "support/IsStatus.h"
#include "support/LogCapture.h"
#include "support/ParcelBytes.h"
#include "support/ServiceProcess.h"
#include "support/StatusName.h"

namespace android {
namespace test {
namespace {

// Checks a Parcel's observable behaviour at three levels: single operation sequences, whole
// buffers, and transactions that carry parcels. A table of small functions drives the first level;
// each row runs on a fresh parcel, and its result text, bytes, position and size are compared. The
// other tests use generated byte patterns, in-process remote references, or a service in a forked
// child. They share the calling thread's strict-mode policy, which enforceInterface() overwrites,
// so it has to be reset between uses. The constant here is the bit writeInterfaceToken() adds to
// that policy: 0x77 goes out as 0x400077.
const int32_t kGather = 0x400000;

// Each test starts and ends with the thread's policy at 0, whatever the last one left there.
class PolicyResetTest : public ::testing::Test {
protected:
    // The policy is state of the thread, not of a parcel, so a value stored by one test would
    // otherwise show up in the next token written on this thread.
    void SetUp() override { IPCThreadState::self()->setStrictModePolicy(0); }
    void TearDown() override { IPCThreadState::self()->setStrictModePolicy(0); }
};

// ---------------------------------------------------------------------------
// The table's vocabulary: each sequence says what its last operations gave, as text

// Replaces the parcel's contents with |hex|, as a parcel received from another process.
void fill(Parcel& p, const char* hex) {
    // setData() also puts the position back to 0, so a row can read at once. The spaces in the hex
    // strings only group the bytes into words.
    const std::vector<uint8_t> bytes = bytesFromHex(hex);
    p.setData(bytes.data(), bytes.size());
}

std::string status(status_t err) {
    // A code without a name is shown as its number, so an unexpected status still gives a readable
    // mismatch.
    const char* const name = statusName(err);
    return name != nullptr ? name : std::to_string(err);
}

// Takes 64 bits so that int32 values, negative ones included, and the sizes used here go through
// one function unchanged.
std::string num(int64_t v) {
    return std::to_string(v);
}

// The quotes keep a NULL pointer apart from a string that merely reads NULL, and an empty string
// shows as two quotes.
std::string text(const char* s) {
    return s == nullptr ? "NULL" : "'" + std::string(s) + "'";
}

// Built from the pointer and the length, so a NUL inside the string would show in the result
// instead of ending it.
std::string text(const String8& s) {
    return "'" + std::string(s.string(), s.length()) + "'";
}

// Units that may lie at an odd address: copied out, never read in place.
std::string text16(const void* units, size_t len) {
    // NULL is tested before the length is used, so a failed read never reaches the loop.
    if (units == nullptr) return "NULL";
    std::string out = "'";
    for (size_t i = 0; i < len; ++i) {
        char16_t c;
        memcpy(&c, static_cast<const uint8_t*>(units) + i * sizeof(c), sizeof(c));
        // Narrowing keeps just the low byte of each unit, which is enough for the ASCII text of
        // these rows; 0x0161 would look the same as 0x61.
        out += static_cast<char>(c);
    }
    return out + "'";
}

std::string text(const String16& s) {
    return text16(s.string(), s.size());
}

// The units and their count: "NULL" is a NULL string of length 0.
std::string s16inplace(const Parcel& p) {
    // The starting value 99 is one that no row expects: if a failing read left the length alone,
    // the result would be "NULL of length 99" and the row would fail.
    size_t len = 99;
    const char16_t* s = p.readString16Inplace(&len);
    if (s == nullptr && len != 0) return "NULL of length " + num(len);
    return text16(s, len);
}

// What enforceInterface() said, and the policy it left on the thread.
std::string enforced(const Parcel& p, const char* descriptor) {
    // The policy is read after the call because enforceInterface() stores the token's first word
    // on the thread, even when it then refuses the descriptor.
    const bool ok = p.enforceInterface(String16(descriptor));
    char policy[16];
    // The # flag puts 0x before a non-zero value but prints zero as a bare 0, hence "policy 0" in
    // the rows. The longest text, 0x and eight digits with the NUL, takes 11 of the 16 chars.
    snprintf(policy, sizeof(policy), "%#x", IPCThreadState::self()->getStrictModePolicy());
    return std::string(ok ? "true" : "false") + ", policy " + policy;
}

// A token as writeInterfaceToken() puts it, read from the start.
void writeTokenAb(Parcel& p) {
    // Gives 16 bytes: the policy word, the length 2, two units, and a terminator unit padded to a
    // full word.
    p.writeInterfaceToken(String16("ab"));
    p.setDataPosition(0);
}

// One case of the table. The function is a plain pointer, so a row's lambda may capture nothing
// and has to build its state in the parcel it is given. Position and size are those left after it
// returns.
struct Row {
    // Shown as the trace when a check fails, which is how a failure is tied to its row.
    const char* name;
    std::string (*ops)(Parcel&);  // what the last operations gave
    // Compared as text, so one string can cover a status, the values read and the order they came
    // in.
    const char* result;
    const char* bytes;  // all dataSize() of them
    size_t position;
    size_t size;
};

// Two 32-bit words, 0x73622a85 and 0x17f in little-endian order, then two 64-bit zeros: 4 + 4 + 8
// + 8 = 24 bytes.
const char kNullObject[] = "852a6273 7f010000 00000000 00000000 00000000 00000000";
// "hi", its NUL and padding, then six bytes without a NUL.
const char kHiThenNoNul[] = "68690000 6e6f6e75 0102";

// Rows do not depend on one another, so they can be added, removed or moved freely. The expected
// bytes cover the whole parcel, which also catches a read that changes data it should leave alone.
const Row kRows[] = {
        // Writes: aligned to 4 bytes, padded with zeros.
        {"writes are aligned and padded with zeros",
         [](Parcel& p) {
             // The 0xff bytes make padding visible: the fourth byte after the block must be 00. In
             // total, "abcde" and its NUL take 8 bytes, -2 takes 4, the length 3 and its block
             // take 8, and a NULL array is the length -1 in 4, which makes 24.
             static const uint8_t block[3] = {0xff, 0xff, 0xff};
             p.writeCString("abcde");
             p.writeInt32(-2);
             p.writeByteArray(3, block);
             return status(p.writeByteArray(0, nullptr));
         },
         "NO_ERROR", "61626364 65000000 feffffff 03000000 ffffff00 ffffffff", 24, 24},
        {"writeByteArray of more than INT32_MAX bytes is BAD_VALUE, nothing written",
         [](Parcel& p) {
             // The block has 3 bytes while the call claims 2147483648, so the length must be
             // refused before anything is read from it. The 1 written first shows that the parcel
             // stays as it was, with no length word added.
             static const uint8_t block[3] = {0xff, 0xff, 0xff};
             p.writeInt32(1);
             return status(p.writeByteArray(size_t(INT32_MAX) + 1, block));
         },
         "BAD_VALUE", "01000000", 4, 4},

        // Failed string reads still consume the length word.
        {"String16 of length -1 is NULL and the next int32 follows it",
         [](Parcel& p) {
             // Reading 7 next proves that the NULL string used up its 4 length bytes and no more.
             fill(p, "ffffffff 07000000");
             const std::string s = s16inplace(p);
             return s + ", " + num(p.readInt32());
         },
         "NULL, 7", "ffffffff 07000000", 8, 8},
        {"String16 of a negative length",
         [](Parcel& p) {
             // The length is -2: any negative length gives NULL, not just the -1 that stands for a
             // NULL string.
             fill(p, "feffffff 41004100");
             return s16inplace(p);
         },
         "NULL", "feffffff 41004100", 4, 8},
        {"String16 of length INT32_MIN",
         [](Parcel& p) {
             // INT32_MIN is the one negative value that cannot be negated in an int32, so code
             // that flips the sign to test the length would slip here.
             fill(p, "00000080 41004100");
             return s16inplace(p);
         },
         "NULL", "00000080 41004100", 4, 8},
        {"String16 of length INT32_MAX",
         [](Parcel& p) {
             // With the terminator this length needs 2147483648 units, or 4294967296 bytes.
             // Computed in 32 bits, that would wrap to 0 and seem to fit.
             fill(p, "ffffff7f 41004100");
             return s16inplace(p);
         },
         "NULL", "ffffff7f 41004100", 4, 8},
        {"String16 of more units than remain",
         [](Parcel& p) {
             // Three units and a terminator need 8 bytes, but 4 remain after the length word. The
             // position stays at 4, behind that word.
             fill(p, "03000000 41004200");
             return s16inplace(p);
         },
         "NULL", "03000000 41004200", 4, 8},
        {"String16 of 1000 units where two remain",
         [](Parcel& p) {
             // The length word is 0x3e8, or 1000, so 2002 bytes would be needed with the
             // terminator.
             fill(p, "e8030000 41004100");
             return s16inplace(p);
         },
         "NULL", "e8030000 41004100", 4, 8},
        {"String16 without room for its terminator",
         [](Parcel& p) {
             // The two units themselves fit exactly in the 4 bytes left; it is the terminator,
             // making 6 bytes, that does not. The read must count it.
             fill(p, "02000000 41004200");
             return s16inplace(p);
         },
         "NULL", "02000000 41004200", 4, 8},
        {"readString16 fails the same way, empty",
         [](Parcel& p) {
             // The copying read has no NULL to return, so a failure looks like an empty string,
             // and the position is the sole trace of the consumed length.
             fill(p, "03000000 41004200");
             return text(p.readString16());
         },
         "''", "03000000 41004200", 4, 8},
        {"String16 without a whole length word does not move",
         [](Parcel& p) {
             // Two bytes cannot hold an int32, so the length read itself fails and the position
             // stays at 0, unlike the rows whose length could be read.
             fill(p, "0100");
             return s16inplace(p);
         },
         "NULL", "0100", 0, 2},
        {"String16 at the end does not move", [](Parcel& p) { return s16inplace(p); }, "NULL", "",
         0, 0},
        {"String8 longer than the data consumes its length word",
         [](Parcel& p) {
             // Five characters and a NUL need 6 bytes and 4 remain. As with String16, the length
             // word stays consumed.
             fill(p, "05000000 61626300");
             return text(p.readString8());
         },
         "''", "05000000 61626300", 4, 8},

        // The terminator unit of a String16 is not checked.
        {"readString16Inplace over a b Z gives ab, past all three units",
         [](Parcel& p) {
             // Three units take 6 bytes, padded to 8, so the read ends at 4 + 8 = 12. The third
             // unit is Z where a zero is usual, yet the length alone decides the result.
             fill(p, "02000000 61006200 5a000000");
             return s16inplace(p);
         },
         "'ab'", "02000000 61006200 5a000000", 12, 12},
        {"readString16Inplace of one unit over A A gives A",
         [](Parcel& p) {
             // One unit and its terminator fill the 4 bytes after the length. The second A sits in
             // the terminator's place, so it is passed over and not returned.
             fill(p, "01000000 41004100");
             return s16inplace(p);
         },
         "'A'", "01000000 41004100", 8, 8},
        {"readString16 over a b Z gives ab",
         [](Parcel& p) {
             // The copying read builds its string from the length too, so the Z does not leak into
             // it.
             fill(p, "02000000 61006200 5a000000");
             return text(p.readString16());
         },
         "'ab'", "02000000 61006200 5a000000", 12, 12},

        // Reads and writes at odd positions: no alignment check.
        {"readInt32 at an odd position",
         [](Parcel& p) {
             // The bytes from offset 1 are 01 00 00 00, which is 1, and the position moves to 5.
             // Nothing rounds it back to a multiple of 4.
             fill(p, "00010000 00000000");
             p.setDataPosition(1);
             return num(p.readInt32());
         },
         "1", "00010000 00000000", 5, 8},
        {"readString16Inplace at an odd position",
         [](Parcel& p) {
             // From offset 1 the length is 1, and the unit 61 00 follows at offset 5, so the
             // returned pointer is odd. This is the case text16() copies its units for. The read
             // ends at 1 + 4 + 4 = 9.
             fill(p, "00010000 00610000 00000000");
             p.setDataPosition(1);
             return s16inplace(p);
         },
         "'a'", "00010000 00610000 00000000", 9, 12},
        {"readString16 at an odd position",
         [](Parcel& p) {
             fill(p, "00010000 00610000 00000000");
             p.setDataPosition(1);
             return text(p.readString16());
         },
         "'a'", "00010000 00610000 00000000", 9, 12},
        {"writeInt32 at an odd position",
         [](Parcel& p) {
             // The word lands in bytes 1 to 4 as 04 03 02 01, and the bytes around it keep their
             // aa. The size stays 8 because the write ends inside the existing data.
             fill(p, "aaaaaaaa aaaaaaaa");
             p.setDataPosition(1);
             return status(p.writeInt32(0x01020304));
         },
         "NO_ERROR", "aa040302 01aaaaaa", 5, 8},

        // readCString() moves by the padded length even past the end; dataSize() follows.
        {"readCString of a padded string moves past its padding",
         [](Parcel& p) {
             // "hi" and its NUL are 3 bytes, padded to 4, so the position stops at the start of
             // the six bytes that follow.
             fill(p, kHiThenNoNul);
             return text(p.readCString());
         },
         "'hi'", kHiThenNoNul, 4, 10},
        {"readCString of a last unpadded string pads past the end, then is NULL",
         [](Parcel& p) {
             // The parcel holds 7 bytes. The string takes 3, padded to 4, which moves the position
             // to 8 and dataSize() with it. Nothing is then available, and a second read gives
             // NULL.
             fill(p, "01000000 686900");
             const std::string first = num(p.readInt32());
             const std::string hi = text(p.readCString());
             // Taken before the second readCString(), so the text shows what was left straight
             // after the string.
             const std::string avail = num(p.dataAvail());
             return first + ", " + hi + ", " + avail + ", " + text(p.readCString());
         },
         "1, 'hi', 0, NULL", "01000000 68690000", 8, 8},
        {"readCString over abcd NUL pads past the end",
         [](Parcel& p) {
             // Five bytes with the NUL are padded to 8, and the three bytes past the data read as
             // zeros.
             fill(p, "61626364 00");
             return text(p.readCString());
         },
         "'abcd'", "61626364 00000000", 8, 8},
        {"readCString over a single NUL",
         [](Parcel& p) {
             // The smallest string: its one NUL byte still moves the position by a whole word.
             fill(p, "00");
             return text(p.readCString());
         },
         "''", "00000000", 4, 4},
        {"readCString at an odd position pads past the end",
         [](Parcel& p) {
             // The padding is counted from the string's length, not from the parcel's start: 3
             // bytes become 4, and 1 + 4 = 5, one byte past the data.
             fill(p, "00616200");
             p.setDataPosition(1);
             return text(p.readCString());
         },
         "'ab'", "00616200 00", 5, 5},
        {"readCString without a NUL does not move",
         [](Parcel& p) {
             // The search for the NUL has to stop at dataSize(); looking further could find one in
             // spare room behind the data and return a string that was never sent.
             fill(p, "61626364");
             return text(p.readCString());
         },
         "NULL", "61626364", 0, 4},
        {"readCString without a NUL behind a string does not move",
         [](Parcel& p) {
             // A failed read leaves the position where it was set, at 4, and not at 0 or at the
             // end.
             fill(p, kHiThenNoNul);
             p.setDataPosition(4);
             return text(p.readCString());
         },
         "NULL", kHiThenNoNul, 4, 10},
        {"readCString at the end does not move",
         [](Parcel& p) {
             fill(p, "61626300");
             p.setDataPosition(4);
             return text(p.readCString());
         },
         "NULL", "61626300", 4, 4},
        {"a write behind a string read past the end keeps its padding",
         [](Parcel& p) {
             // The parcel has 5 bytes but the string read moves to 8, so the write starts there
             // and bytes 5 to 7 must be zeros. Starting at 5 would break the alignment of what
             // follows.
             fill(p, "61626364 00");
             p.readCString();
             return status(p.writeInt32(7));
         },
         "NO_ERROR", "61626364 00000000 07000000", 12, 12},

        // Lengths above INT32_MAX, and reads past the data.
        {"read of more than INT32_MAX bytes is BAD_VALUE",
         [](Parcel& p) {
             // BAD_VALUE rather than NOT_ENOUGH_DATA shows that the range of the length is tested
             // before the data left. The 4-byte buffer must not be touched.
             fill(p, "01000000");
             uint8_t out[4];
             return status(p.read(out, size_t(INT32_MAX) + 1));
         },
         "BAD_VALUE", "01000000", 0, 4},
        {"read of SIZE_MAX bytes is BAD_VALUE",
         [](Parcel& p) {
             // Rounding SIZE_MAX up to a multiple of 4 wraps to 0, which would pass a check for
             // enough data. The length must be tested before it is padded.
             fill(p, "01000000");
             uint8_t out[4];
             return status(p.read(out, SIZE_MAX));
         },
         "BAD_VALUE", "01000000", 0, 4},
        {"read of more than remains",
         [](Parcel& p) {
             // A length in range but larger than the 4 bytes held gives the other status, and
             // nothing is consumed.
             fill(p, "01000000");
             uint8_t out[8];
             return status(p.read(out, sizeof(out)));
         },
         "NOT_ENOUGH_DATA", "01000000", 0, 4},
        {"readInplace of more than INT32_MAX bytes",
         [](Parcel& p) {
             fill(p, "01000000");
             return std::string(p.readInplace(size_t(INT32_MAX) + 1) == nullptr ? "NULL" : "ptr");
         },
         "NULL", "01000000", 0, 4},
        {"readInplace of SIZE_MAX bytes",
         [](Parcel& p) {
             // Starts at 4 so that adding the length to the position would also wrap, to 3, and
             // appear to lie inside the data.
             fill(p, kHiThenNoNul);
             p.setDataPosition(4);
             return std::string(p.readInplace(SIZE_MAX) == nullptr ? "NULL" : "ptr");
         },
         "NULL", kHiThenNoNul, 4, 10},
        {"readInplace of more than remains",
         [](Parcel& p) {
             // Six bytes remain after position 4, so 8 do not fit and the position stays.
             fill(p, kHiThenNoNul);
             p.setDataPosition(4);
             return std::string(p.readInplace(8) == nullptr ? "NULL" : "ptr");
         },
         "NULL", kHiThenNoNul, 4, 10},
        {"readInplace of a word that remains",
         [](Parcel& p) {
             fill(p, kHiThenNoNul);
             p.setDataPosition(4);
             // The pointer is compared with the parcel's own buffer: this read hands out the bytes
             // in place and copies nothing.
             return std::string(p.readInplace(4) == p.data() + 4 ? "ptr" : "other");
         },
         "ptr", kHiThenNoNul, 8, 10},
        {"readInplace of the last two bytes, padded to four",
         [](Parcel& p) {
             // The 2 bytes are there, but padded to 4 they would end at 12, past the size of 10.
             // Here the padding must fit as well, unlike in readCString().
             fill(p, kHiThenNoNul);
             p.setDataPosition(8);
             return std::string(p.readInplace(2) == nullptr ? "NULL" : "ptr");
         },
         "NULL", kHiThenNoNul, 8, 10},
        {"readInt32 with two bytes left",
         [](Parcel& p) {
             fill(p, kHiThenNoNul);
             p.setDataPosition(8);
             // A value other than 0 shows that the failing read leaves the caller's variable
             // untouched.
             int32_t v = 7;
             const status_t err = p.readInt32(&v);
             // The form that returns its value cannot report the failure: it gives 0, the same as
             // a stored 0.
             const std::string again = num(p.readInt32());
             return status(err) + ", " + num(v) + ", " + again + ", " + num(p.dataAvail());
         },
         "NOT_ENOUGH_DATA, 7, 0, 2", kHiThenNoNul, 8, 10},
        {"readInt32 at the end",
         [](Parcel& p) {
             fill(p, "01000000");
             p.setDataPosition(4);
             int32_t v = 5;
             const status_t err = p.readInt32(&v);
             return status(err) + ", " + num(v) + ", " + num(p.readInt32());
         },
         "NOT_ENOUGH_DATA, 5, 0", "01000000", 4, 4},
        {"reads past the data after setDataPosition past it",
         [](Parcel& p) {
             fill(p, kHiThenNoNul);
             // The size follows the position to 100, so what was behind the 10 bytes counts as
             // data and must be zeros, not old memory.
             p.setDataPosition(100);
             const std::string avail = num(p.dataAvail());
             const std::string str = text(p.readCString());
             // Even a read of 0 bytes gives NULL here, whereas writeInplace(0) on a parcel with a
             // buffer gives a pointer.
             return avail + ", " + str + ", " +
                    std::string(p.readInplace(0) == nullptr ? "NULL" : "ptr");
         },
         "0, NULL, NULL",
         "68690000 6e6f6e75 0102"
         "0000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
         "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
         "00000000 00000000 00000000 00000000 00000000",
         100, 100},

        // The buffer.
        {"setDataSize grows back with the bytes it had",
         [](Parcel& p) {
             p.writeInt32(0x11223344);
             p.writeInt32(0x55667788);
             // The position was 8 and is cut to 2 with the size. Growing again brings back the
             // bytes but not the position, hence 2 in the expected result.
             p.setDataSize(2);
             return status(p.setDataSize(8));
         },
         "NO_ERROR", "44332211 88776655", 2, 8},
        {"setDataSize past anything held gives zeros",
         [](Parcel& p) {
             // Bytes that were never written read as zeros, and the position stays at 4 behind the
             // first word.
             p.writeInt32(-1);
             return status(p.setDataSize(12));
         },
         "NO_ERROR", "ffffffff 00000000 00000000", 4, 12},
        {"setDataCapacity keeps what was written",
         [](Parcel& p) {
             p.writeCString("kept");
             const status_t err = p.setDataCapacity(10000);
             // The exact capacity is left open and only its lower bound is checked, so the growth
             // policy can change without touching this row.
             const std::string capacity =
                     p.dataCapacity() >= 10000 ? "at least 10000" : num(p.dataCapacity());
             p.setDataPosition(0);
             return status(err) + ", " + capacity + ", " + text(p.readCString());
         },
         "NO_ERROR, at least 10000, 'kept'", "6b657074 00000000", 8, 8},
        {"writeInplace(0) on a new parcel is NULL",
         [](Parcel& p) { return std::string(p.writeInplace(0) == nullptr ? "NULL" : "ptr"); },
         "NULL", "", 0, 0},
        {"writeInplace(0) after freeData is NULL",
         [](Parcel& p) {
             // freeData() gives up the buffer, so the parcel behaves like a new one and has no
             // address to return.
             p.writeInt32(1);
             p.freeData();
             return std::string(p.writeInplace(0) == nullptr ? "NULL" : "ptr");
         },
         "NULL", "", 0, 0},
        {"writeInplace(0) on a parcel with a buffer",
         [](Parcel& p) {
             // With a buffer present, asking for no room gives the current write position and
             // moves nothing.
             p.writeInt32(1);
             return std::string(p.writeInplace(0) == p.data() + 4 ? "ptr" : "other");
         },
         "ptr", "01000000", 4, 4},
        {"write of nothing on a new parcel",
         [](Parcel& p) {
             // A valid pointer with length 0 succeeds without creating any data.
             const uint8_t b = 1;
             return status(p.write(&b, 0));
         },
         "NO_ERROR", "", 0, 0},
        {"setDataPosition past the data: dataSize follows, zeros",
         [](Parcel& p) {
             // Nothing was written, yet the size becomes 12 because it is never less than the
             // position. The gap reads as zeros.
             p.setDataPosition(12);
             return num(p.dataAvail());
         },
         "0", "00000000 00000000 00000000", 12, 12},
        {"setDataPosition far past the buffer, and back",
         [](Parcel& p) {
             p.writeInt32(3);
             p.setDataPosition(5000);
             // Taken while the position is still at 5000; moving back to 4 drops the size to the 4
             // bytes written. The larger size lasts only as long as the position does, so the
             // int32 read at 4 finds no data and gives 0.
             const size_t far = p.dataSize();
             p.setDataPosition(4);
             return num(far) + ", " + num(p.readInt32());
         },
         "5000, 0", "03000000", 4, 4},

        // The interface token and the thread's policy.
        {"writeInterfaceToken writes the thread's policy with the gather bit",
         [](Parcel& p) { return status(p.writeInterfaceToken(String16("ab"))); }, "NO_ERROR",
         "00004000 02000000 61006200 00000000", 16, 16},
        {"writeInterfaceToken echoes the thread's policy bits",
         [](Parcel& p) {
             // The word written is 0x1234 | 0x400000 = 0x401234, in bytes 34 12 40 00.
             IPCThreadState::self()->setStrictModePolicy(0x1234);
             return status(p.writeInterfaceToken(String16("ab")));
         },
         "NO_ERROR", "34124000 02000000 61006200 00000000", 16, 16},
        {"writeInterfaceToken of an empty descriptor",
         [](Parcel& p) { return status(p.writeInterfaceToken(String16())); }, "NO_ERROR",
         "00004000 00000000 00000000", 12, 12},
        {"enforceInterface accepts the token writeInterfaceToken wrote",
         [](Parcel& p) {
             // Goes through the writer instead of fixed bytes, so this row fails if the two sides
             // stop agreeing on the layout.
             writeTokenAb(p);
             return enforced(p, "ab");
         },
         "true, policy 0x400000", "00004000 02000000 61006200 00000000", 16, 16},
        {"enforceInterface stores the policy word as the thread's",
         [](Parcel& p) {
             // The word is stored as it came, 0x1234: reading a token does not add the gather bit,
             // writing one does.
             fill(p, "34120000 02000000 61006200 00000000");
             return enforced(p, "ab");
         },
         "true, policy 0x1234", "34120000 02000000 61006200 00000000", 16, 16},
        {"enforceInterface accepts a non-zero terminator unit",
         [](Parcel& p) {
             // The comparison covers the two units that the length counts, so the 5a in the
             // terminator's place makes no difference.
             fill(p, "00004000 02000000 61006200 5a000000");
             return enforced(p, "ab");
         },
         "true, policy 0x400000", "00004000 02000000 61006200 5a000000", 16, 16},
        {"enforceInterface refuses another descriptor",
         [](Parcel& p) {
             // Same length, different last letter. The policy is stored before the comparison, so
             // a refused token still changes the thread.
             fill(p, "00004000 02000000 61006200 00000000");
             return enforced(p, "ac");
         },
         "false, policy 0x400000", "00004000 02000000 61006200 00000000", 16, 16},
        {"enforceInterface refuses a longer descriptor",
         [](Parcel& p) {
             // The token is a prefix of the wanted name; the lengths must match as well as the
             // units.
             fill(p, "00004000 02000000 61006200 00000000");
             return enforced(p, "abc");
         },
         "false, policy 0x400000", "00004000 02000000 61006200 00000000", 16, 16},
        {"enforceInterface refuses a shorter descriptor",
         [](Parcel& p) {
             // The other way round: the wanted name is a prefix of the token.
             writeTokenAb(p);
             return enforced(p, "a");
         },
         "false, policy 0x400000", "00004000 02000000 61006200 00000000", 16, 16},
        {"enforceInterface refuses an empty descriptor",
         [](Parcel& p) {
             writeTokenAb(p);
             return enforced(p, "");
         },
         "false, policy 0x400000", "00004000 02000000 61006200 00000000", 16, 16},
        {"enforceInterface compares case",
         [](Parcel& p) {
             writeTokenAb(p);
             return enforced(p, "AB");
         },
         "false, policy 0x400000", "00004000 02000000 61006200 00000000", 16, 16},
        {"enforceInterface over a token it cannot read stops after its length",
         [](Parcel& p) {
             // The policy 5 is stored, then the length 1000 cannot be satisfied. Both words are
             // consumed, so the position is 8.
             fill(p, "05000000 e8030000");
             return enforced(p, "ab");
         },
         "false, policy 0x5", "05000000 e8030000", 8, 8},
        {"enforceInterface: a NULL token equals an empty descriptor",
         [](Parcel& p) {
             // The length -1 gives no string at all, which is compared as one of length 0 and so
             // matches the empty name.
             fill(p, "00000000 ffffffff");
             return enforced(p, "");
         },
         "true, policy 0", "00000000 ffffffff", 8, 8},
        {"enforceInterface: a NULL token is not a descriptor",
         [](Parcel& p) {
             fill(p, "00000000 ffffffff");
             return enforced(p, "ab");
         },
         "false, policy 0", "00000000 ffffffff", 8, 8},
        {"enforceInterface: an empty parcel is an empty descriptor, policy 0",
         [](Parcel& p) {
             // The missing policy word reads as 0 and replaces the 0x77, so even a parcel without
             // data changes the thread's policy.
             IPCThreadState::self()->setStrictModePolicy(0x77);
             return enforced(p, "");
         },
         "true, policy 0", "", 0, 0},
        {"enforceInterface: an empty parcel is not a descriptor",
         [](Parcel& p) { return enforced(p, "ab"); }, "false, policy 0", "", 0, 0},
        {"enforceInterface of an empty descriptor token",
         [](Parcel& p) {
             p.writeInterfaceToken(String16());
             p.setDataPosition(0);
             return enforced(p, "");
         },
         "true, policy 0x400000", "00004000 00000000 00000000", 12, 12},
        {"enforceInterface without a policy word takes the length as the policy",
         [](Parcel& p) {
             // The words shift by one: 2 becomes the policy, and 0x00620061, the two letters, is
             // taken as a length far beyond the 4 bytes left. The read stops at 8.
             fill(p, "02000000 61006200 00000000");
             return enforced(p, "ab");
         },
         "false, policy 0x2", "02000000 61006200 00000000", 8, 12},

        // Kept sound where the device is not: a String16 too long for an int32 writes nothing.
        {"writeString16 too long for an int32 is BAD_VALUE, nothing written",
         [](Parcel& p) {
             // The count is 1073741823; with the terminator it makes 2147483648 bytes, one more
             // than an int32 holds. The array has a single unit, so the refusal must come before
             // any copy.
             static const char16_t unit = 'a';
             return status(p.writeString16(&unit, INT32_MAX / sizeof(char16_t)));
         },
         "BAD_VALUE", "", 0, 0},
        {"writeString16 of NULL is length -1",
         [](Parcel& p) { return status(p.writeString16(nullptr, 3)); }, "NO_ERROR", "ffffffff", 4,
         4},

        // String8, exceptions and binder objects.
        {"writeString8", [](Parcel& p) { return status(p.writeString8(String8("abc"))); },
         "NO_ERROR", "03000000 61626300", 8, 8},
        {"writeString8 of four bytes pads its NUL",
         [](Parcel& p) { return status(p.writeString8(String8("abcd"))); }, "NO_ERROR",
         "04000000 61626364 00000000", 12, 12},
        {"writeString8 of an empty string is its length alone",
         [](Parcel& p) { return status(p.writeString8(String8(""))); }, "NO_ERROR", "00000000", 4,
         4},
        {"readString8",
         [](Parcel& p) {
             // Length 3, then three characters and the NUL, which fill one word exactly: 4 + 4 =
             // 8.
             fill(p, "03000000 61626300");
             return text(p.readString8());
         },
         "'abc'", "03000000 61626300", 8, 8},
        {"readString8 of length 0",
         [](Parcel& p) {
             // No NUL follows a length of 0, matching what writeString8() puts for an empty
             // string, so the read must stop at 4.
             fill(p, "00000000");
             return text(p.readString8());
         },
         "''", "00000000", 4, 4},
        {"readString8 at the end", [](Parcel& p) { return text(p.readString8()); }, "''", "", 0, 0},
        {"writeNoException", [](Parcel& p) { return status(p.writeNoException()); }, "NO_ERROR",
         "00000000", 4, 4},
        {"readExceptionCode of an empty parcel",
         [](Parcel& p) { return num(p.readExceptionCode()); }, "0", "", 0, 0},
        {"readExceptionCode",
         [](Parcel& p) {
             // The bytes fd ff ff ff are -3 in little-endian order.
             fill(p, "fdffffff");
             return num(p.readExceptionCode());
         },
         "-3", "fdffffff", 4, 4},
        {"readExceptionCode skips a fat reply header",
         [](Parcel& p) {
             // The code -128 announces a header whose size of 12 counts its own word: from
             // position 4 it ends at 16, where the 7 is. The result is then 0, no exception.
             fill(p, "80ffffff 0c000000 aaaaaaaa bbbbbbbb 07000000");
             const std::string code = num(p.readExceptionCode());
             return code + ", " + num(p.readInt32());
         },
         "0, 7", "80ffffff 0c000000 aaaaaaaa bbbbbbbb 07000000", 20, 20},
        {"writeStrongBinder of NULL is a 24-byte flat binder",
         [](Parcel& p) { return status(p.writeStrongBinder(NULL)); }, "NO_ERROR", kNullObject, 24,
         24},
        {"readStrongBinder over a NULL binder",
         [](Parcel& p) {
             fill(p, kNullObject);
             return std::string(p.readStrongBinder() == NULL ? "NULL" : "binder");
         },
         "NULL", kNullObject, 24, 24},
        {"readStrongBinder over fewer than 24 bytes does not move",
         [](Parcel& p) {
             // Twenty bytes are 4 short of an object. The check is made on the whole object, so
             // its first words are not consumed.
             fill(p, "852a6273 7f010000 00000000 00000000 00000000");
             return std::string(p.readStrongBinder() == NULL ? "NULL" : "binder");
         },
         "NULL", "852a6273 7f010000 00000000 00000000 00000000", 0, 20},
};

// ---------------------------------------------------------------------------
// The parcel: the table, and its storage

class ParcelTest : public PolicyResetTest {};

TEST_F(ParcelTest, EachSequenceGivesTheDevicesBytesResultPositionAndSize) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // The fixture resets the policy once for the whole table, while several rows change it, so
        // it is cleared here before each row.
        IPCThreadState::self()->setStrictModePolicy(0);
        Parcel p;
        // The operations run here and must come before the three checks below, which look at the
        // state they leave.
        EXPECT_EQ(row.result, row.ops(p));
        EXPECT_EQ(row.position, p.dataPosition());
        EXPECT_EQ(row.size, p.dataSize());
        // Both sides go through hexOf(), which evens out the spacing of the table and shows a
        // mismatch as readable hex.
        EXPECT_EQ(hexOf(bytesFromHex(row.bytes)), hexOf(contentOf(p)));
        // Whatever dataSize() claims, the parcel holds: a copy takes every byte.
        Parcel copy;
        ASSERT_THAT(copy.setData(p.data(), p.dataSize()), IsStatus(NO_ERROR));
        EXPECT_EQ(hexOf(contentOf(p)), hexOf(contentOf(copy)));
    }
}

// Sizes on both sides of the parcel's own storage and of each growth step.
const size_t kSizes[] = {0, 1, 4, 200, 252, 255, 256, 257, 300, 1000, 4096, 70000};

// Writes a header, a length, a body and a closing word, then reads them back. The body starts at
// 44, so the growth happens with data already held that must be carried over.
TEST_F(ParcelTest, WritesKeepEveryByteAcrossGrowth) {
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> head = bytePattern(40, 1);
        // The two patterns start from different values, so bytes copied from the wrong place do
        // not pass unnoticed.
        const std::vector<uint8_t> body = bytePattern(size, 7);
        Parcel p;
        p.write(head.data(), head.size());
        p.writeInt32(static_cast<int32_t>(size));
        p.write(body.data(), body.size());
        // Follows the padded body: for 257 bytes the body takes 260, so this word lies at 304.
        // Reading it back as -5 proves that write and read pad alike.
        p.writeInt32(-5);

        p.setDataPosition(0);
        const uint8_t* h = static_cast<const uint8_t*>(p.readInplace(head.size()));
        ASSERT_TRUE(h != nullptr);
        EXPECT_EQ(head, std::vector<uint8_t>(h, h + head.size()));
        EXPECT_EQ(static_cast<int32_t>(size), p.readInt32());
        const uint8_t* b = static_cast<const uint8_t*>(p.readInplace(size));
        // For size 0 this must still be a pointer, since the parcel has a buffer and the position
        // lies within its data.
        ASSERT_TRUE(b != nullptr);
        EXPECT_EQ(body, std::vector<uint8_t>(b, b + size));
        EXPECT_EQ(-5, p.readInt32());
        EXPECT_EQ(0u, p.dataAvail());
    }
}

// Pairs each first size with four second sizes, so that replacing goes from small to large and
// back. Old bytes left behind a shorter second content would show in the comparison.
TEST_F(ParcelTest, SetDataAndFreeDataReplaceTheContents) {
    for (size_t first : kSizes) {
        for (size_t second : {size_t(0), size_t(8), size_t(260), size_t(5000)}) {
            SCOPED_TRACE(::testing::Message() << first << " then " << second);
            const std::vector<uint8_t> a = bytePattern(first, 3);
            const std::vector<uint8_t> b = bytePattern(second, 9);
            Parcel p;
            // An empty vector may give a NULL pointer here, so setData() has to accept one with
            // length 0.
            ASSERT_THAT(p.setData(a.data(), a.size()), IsStatus(NO_ERROR));
            EXPECT_EQ(a, contentOf(p));
            ASSERT_THAT(p.setData(b.data(), b.size()), IsStatus(NO_ERROR));
            EXPECT_EQ(b, contentOf(p));
            EXPECT_EQ(0u, p.dataPosition());

            p.freeData();
            EXPECT_EQ(0u, p.dataSize());
            // A freed parcel must be usable again, and the value must not come back mixed with the
            // released contents.
            p.writeInt32(77);
            p.setDataPosition(0);
            EXPECT_EQ(77, p.readInt32());
        }
    }
}

// A position above INT32_MAX is most likely a negative int: the device aborts, after a fatal
// line in the log, and so does the stand-in.
TEST(ParcelDeathTest, PositionAboveInt32MaxAborts) {
    // In this style the child runs the test program afresh instead of going on from a fork, which
    // matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH matches its pattern against the child's stderr, so the fatal line has to go
    // there.
    __android_log_set_logger(__android_log_stderr_logger);
    const Parcel p;
    EXPECT_DEATH(p.setDataPosition(size_t(INT32_MAX) + 1),
                 "Parcel.*setDataPosition: position 2147483648 is past INT32_MAX");
    // The number depends on the width of size_t, so the pattern accepts any digits.
    EXPECT_DEATH(p.setDataPosition(SIZE_MAX), "Parcel.*setDataPosition: position [0-9]+ is past");
    // A fat reply header whose size points before the parcel's start.
    Parcel reply;
    // The header size is -16, so the target would be 4 - 16 = -12. As a size_t that is a huge
    // position, and the same abort stops it.
    fill(reply, "80ffffff f0ffffff");
    EXPECT_DEATH(reply.readExceptionCode(), "Parcel.*setDataPosition: position [0-9]+ is past");
}

// ---------------------------------------------------------------------------
// A service in another process

const char kServiceName[] = "parcel-test";
// How long a forked service may take to publish; it is ready long before.
const int64_t kReadyBoundMs = 20000;

// Forks a copy of this process that publishes what |make| gives and serves it from its pool,
// logging to stderr, which |service| keeps. A reference to it, or NULL when it did not come up.
sp<IBinder> serveInChild(ServiceProcess& service, sp<IBinder> (*make)()) {
    // The object is made inside the child, so it lives there and the parent holds no more than a
    // reference to it.
    const bool forked = service.fork([make] {
        __android_log_set_logger(__android_log_stderr_logger);
        // Publishing comes before the pool starts, and a failure ends the child with 1 instead of
        // leaving it to serve nothing.
        if (defaultServiceManager()->addService(String16(kServiceName), make()) != NO_ERROR) {
            return 1;
        }
        ProcessState::self()->startThreadPool();
        // The child's own thread joins the pool as well, which keeps the process alive after
        // publishing.
        IPCThreadState::self()->joinThreadPool();
        return 0;
    });
    // The wait has to succeed before the lookup below, which asks for a name that exists only once
    // the child has published it.
    if (!forked || !service.waitReady(kReadyBoundMs)) return NULL;
    return defaultServiceManager()->checkService(String16(kServiceName));
}

// ---------------------------------------------------------------------------
// The thread's strict-mode policy

class StrictModePolicyTest : public PolicyResetTest {};

// Sets a policy here and another in a second thread, to show that neither thread sees the other's
// value.
TEST_F(StrictModePolicyTest, BelongsToItsThread) {
    IPCThreadState* const self = IPCThreadState::self();
    EXPECT_EQ(0, self->getStrictModePolicy());
    self->setStrictModePolicy(0x1234);
    EXPECT_EQ(0x1234, self->getStrictModePolicy());
    // Starts at -1, so the 0 expected below can only have come from the new thread.
    int32_t other = -1;
    std::thread t([&other] {
        other = IPCThreadState::self()->getStrictModePolicy();
        IPCThreadState::self()->setStrictModePolicy(0x99);
    });
    // Must come before the check of the shared variable, which the thread writes without a lock.
    t.join();
    EXPECT_EQ(0, other);
    EXPECT_EQ(0x1234, self->getStrictModePolicy());
}

// Answers with a token of its own, then the policy it found on entry and after
// enforceInterface().
class PolicyProbe : public BBinder {
public:
    const String16& getInterfaceDescriptor() const override {
        static const String16 sDescriptor("parcel.IProbe");
        return sDescriptor;
    }

protected:
    status_t onTransact(uint32_t, const Parcel& data, Parcel* reply, uint32_t) override {
        // Has to be read first: checkInterface() below replaces the policy with the one in the
        // request.
        const int32_t onEntry = IPCThreadState::self()->getStrictModePolicy();
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        // Written after the check, so the policy word in this token is the caller's with the
        // gather bit added.
        reply->writeInterfaceToken(getInterfaceDescriptor());
        reply->writeInt32(onEntry);
        reply->writeInt32(IPCThreadState::self()->getStrictModePolicy());
        return NO_ERROR;
    }
};

// What PolicyProbe put in its reply, in the order it wrote it. The three values tell apart the
// policy before the check, the one after it, and the one a token written then would pass on.
struct Seen {
    int32_t replyPolicy;  // the policy word of the service's own token
    int32_t onEntry;
    int32_t afterEnforce;
};

Seen seenIn(const Parcel& reply) {
    Seen seen;
    // The position can be moved on a const parcel, so a reply may be decoded again from its start.
    reply.setDataPosition(0);
    seen.replyPolicy = reply.readInt32();
    // The descriptor is read just to step over it; the two policies lie behind it.
    reply.readString16();
    seen.onEntry = reply.readInt32();
    seen.afterEnforce = reply.readInt32();
    return seen;
}

// A call through an in-process remote reference runs on the calling thread, so it could leave its
// policy there. The check after the call shows that the dispatch puts the old one back.
TEST_F(StrictModePolicyTest, DispatchRestoresTheCallersPolicy) {
    sp<PolicyProbe> probe = new PolicyProbe;
    sp<IBinder> remote = host::remoteBinderFor(probe);
    IPCThreadState::self()->setStrictModePolicy(0x77);
    Parcel data, reply;
    data.writeInterfaceToken(probe->getInterfaceDescriptor());
    ASSERT_THAT(remote->transact(1, data, &reply), IsStatus(NO_ERROR));
    // The service ran under the caller's policy, echoed it, and the thread has its own back.
    const Seen seen = seenIn(reply);
    // On entry the service sees the bare 0x77 of the shared thread; only the token carries the
    // gather bit, giving 0x400077 after the check.
    EXPECT_EQ(0x77, seen.onEntry);
    EXPECT_EQ(0x77 | kGather, seen.afterEnforce);
    EXPECT_EQ(0x77 | kGather, seen.replyPolicy);
    EXPECT_EQ(0x77, IPCThreadState::self()->getStrictModePolicy());
}

TEST_F(StrictModePolicyTest, PlainBBinderTransactLeavesItSet) {
    // As on the device, BBinder::transact() is no dispatch: the policy that enforceInterface()
    // stored stays on the calling thread.
    sp<PolicyProbe> probe = new PolicyProbe;
    Parcel data, reply;
    // Builds the token by hand, so the policy word is 0x5 without the gather bit. The layout must
    // match writeInterfaceToken(): policy, then descriptor.
    data.writeInt32(0x5);
    data.writeString16(probe->getInterfaceDescriptor());
    ASSERT_THAT(probe->transact(1, data, &reply), IsStatus(NO_ERROR));
    const Seen seen = seenIn(reply);
    EXPECT_EQ(0x5, seen.afterEnforce);
    // The reply's token adds the bit, 0x400005, while the thread itself keeps 0x5.
    EXPECT_EQ(0x5 | kGather, seen.replyPolicy);
    EXPECT_EQ(0x5, IPCThreadState::self()->getStrictModePolicy());
}

// In a child: a thread pool in this process would outlive the test (and valgrind says so).
TEST_F(StrictModePolicyTest, DispatchInAnotherProcessRestoresThePoolThreadsPolicy) {
    // Declared before the service so that it is destroyed after it: the directory outlasts the
    // child that uses it.
    BinderDir dir("vsim-parcel-test");
    ASSERT_TRUE(dir.ok());
    ServiceProcess service(kServiceName);
    const sp<IBinder> remote =
            serveInChild(service, []() -> sp<IBinder> { return new PolicyProbe; });
    ASSERT_TRUE(remote != NULL) << service.log();
    // Two different policies in a row make a value left over from the first call recognisable in
    // the second.
    for (int32_t policy : {0x11, 0x22}) {
        SCOPED_TRACE(policy);
        IPCThreadState::self()->setStrictModePolicy(policy);
        Parcel data, reply;
        data.writeInterfaceToken(String16("parcel.IProbe"));
        ASSERT_THAT(remote->transact(1, data, &reply), IsStatus(NO_ERROR));
        // A pool thread starts each transaction with the policy it had before the last one.
        const Seen seen = seenIn(reply);
        // Zero and not the caller's policy: the setting of this thread does not cross the process
        // by itself, only through the token.
        EXPECT_EQ(0, seen.onEntry);
        EXPECT_EQ(policy | kGather, seen.afterEnforce);
        EXPECT_EQ(policy | kGather, seen.replyPolicy);
    }
}

// ---------------------------------------------------------------------------
// Binder objects

class Tracked : public BBinder {
public:
    // The flag is written by the destructor, so it must outlive the object; the tests declare it
    // before the parcel that may hold the last reference.
    explicit Tracked(bool* gone) : mGone(gone) {}
    ~Tracked() override { *mGone = true; }

private:
    bool* const mGone;
};

// The layout of one binder object in a parcel, 24 bytes without padding. The last two fields are
// 64 bits wide whatever the size of a pointer.
struct Flat {
    uint32_t type;
    uint32_t flags;
    uint64_t binder;
    uint64_t cookie;
};

Flat flatAt(const Parcel& p, size_t offset) {
    Flat f;
    // Copied because an object at offset 4 has its 64-bit fields at 12 and 20, which are not
    // multiples of 8. The caller must make sure that 24 bytes exist from the offset on.
    memcpy(&f, p.data() + offset, sizeof(f));
    return f;
}

// Follows one reference through the parcel: written, inspected, read back, then kept alive by the
// parcel alone until freeData().
TEST(ParcelBinderTest, LocalBinderComesBackAndIsHeldByTheParcel) {
    bool gone = false;
    Parcel p;
    {
        sp<BBinder> b = new Tracked(&gone);
        p.writeInt32(7);
        ASSERT_THAT(p.writeStrongBinder(b), IsStatus(NO_ERROR));
        // The int32 and one object: 4 + 24 = 28.
        EXPECT_EQ(28u, p.dataSize());
        EXPECT_EQ(1u, p.ipcObjectsCount());
        const Flat f = flatAt(p, 4);
        EXPECT_EQ(0x73622a85u, f.type);
        EXPECT_EQ(0x17fu, f.flags);
        // The two address fields differ: one points to the object's weak reference counts, the
        // other to the object itself.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->getWeakRefs()), f.binder);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()), f.cookie);
        p.setDataPosition(0);
        EXPECT_EQ(7, p.readInt32());
        EXPECT_TRUE(p.readStrongBinder() == b);
        EXPECT_EQ(28u, p.dataPosition());
    }
    // The block's own pointer is gone by now, so the parcel holds the one strong reference left.
    EXPECT_FALSE(gone);
    p.setDataPosition(4);
    // The returned pointer is a temporary that ends with this statement, so it does not keep the
    // object alive past freeData().
    EXPECT_TRUE(p.readStrongBinder() != NULL);
    p.freeData();
    EXPECT_TRUE(gone);
    EXPECT_EQ(0u, p.ipcObjectsCount());
}

TEST(ParcelBinderTest, CopiesOfTheBytesCarryNoReference) {
    bool gone = false;
    Parcel copy;
    {
        Parcel p;
        // No variable keeps this object, so its life ends with the inner parcel.
        p.writeStrongBinder(new Tracked(&gone));
        ASSERT_THAT(copy.setData(p.data(), p.dataSize()), IsStatus(NO_ERROR));
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(0u, copy.ipcObjectsCount());
    // The copied bytes still contain the addresses of a destroyed object. They must not be turned
    // into a pointer: the copy has no object recorded, so the result is NULL, though all 24 bytes
    // are consumed.
    EXPECT_TRUE(copy.readStrongBinder() == NULL);
    EXPECT_EQ(24u, copy.dataPosition());
}

// An object is carried over only if the range holds it completely; its place is then taken
// relative to the new parcel.
TEST(ParcelBinderTest, AppendFromCarriesTheObjectsInItsRange) {
    sp<BBinder> b = new BBinder;
    Parcel p;
    p.writeInt32(1);
    p.writeStrongBinder(b);
    Parcel whole, head;
    ASSERT_THAT(whole.appendFrom(&p, 0, p.dataSize()), IsStatus(NO_ERROR));
    // The object spans bytes 4 to 28, so a range ending at 20 brings along its first 16 bytes as
    // plain data.
    ASSERT_THAT(head.appendFrom(&p, 0, 20), IsStatus(NO_ERROR));  // cuts the object
    // The range would end at 104 in a parcel of 28 bytes.
    EXPECT_THAT(head.appendFrom(&p, 4, 100), IsStatus(BAD_VALUE));
    EXPECT_EQ(1u, whole.ipcObjectsCount());
    EXPECT_EQ(0u, head.ipcObjectsCount());
    whole.setDataPosition(4);
    EXPECT_TRUE(whole.readStrongBinder() == b);
}

TEST(ParcelBinderTest, ShrinkingOrOverwritingDropsTheObject) {
    bool gone = false;
    Parcel p;
    p.writeInt32(1);
    p.writeStrongBinder(new Tracked(&gone));
    // The new end at 20 falls inside the object, so the parcel has to drop its reference at once
    // and not wait for freeData().
    p.setDataSize(20);
    EXPECT_TRUE(gone);
    EXPECT_EQ(0u, p.ipcObjectsCount());

    sp<BBinder> b = new BBinder;
    Parcel q;
    q.writeStrongBinder(b);
    // Offset 8 is where the first 64-bit field begins, after the type and flags.
    q.setDataPosition(8);
    q.writeInt32(0);  // over the object's binder field
    q.setDataPosition(0);
    // Type and flags are still intact here, so they alone are not enough for the object to be read
    // back.
    EXPECT_TRUE(q.readStrongBinder() == NULL);
}

TEST(ParcelBinderTest, RemoteReferenceIsAHandleAndComesBack) {
    sp<IBinder> remote = host::remoteBinderFor(new BBinder);
    Parcel p;
    ASSERT_THAT(p.writeStrongBinder(remote), IsStatus(NO_ERROR));
    // Differs from the type of a local binder in one byte, 0x68 against 0x62, which tells the
    // reader how to take the rest of the object.
    EXPECT_EQ(0x73682a85u, flatAt(p, 0).type);
    EXPECT_EQ(0x17fu, flatAt(p, 0).flags);
    EXPECT_EQ(1u, p.ipcObjectsCount());
    p.setDataPosition(0);
    // Comparing pointers shows that the same reference returns, not a second one to the same
    // service.
    EXPECT_TRUE(p.readStrongBinder() == remote);
}

// Takes a binder from the request and hands one back in the reply.
class BinderEcho : public BBinder {
public:
    // A strong reference, so the binder can still be examined when the request parcel is gone.
    sp<IBinder> received;
    // Made with the service and kept by it, so a caller in the same process can compare it with
    // what the reply gave.
    sp<IBinder> answer = new BBinder;

protected:
    status_t onTransact(uint32_t, const Parcel& data, Parcel* reply, uint32_t) override {
        received = data.readStrongBinder();
        reply->writeStrongBinder(answer);
        return NO_ERROR;
    }
};

TEST(ParcelBinderTest, InProcessTransactionsCarryThemBothWays) {
    sp<BinderEcho> echo = new BinderEcho;
    sp<IBinder> remote = host::remoteBinderFor(echo);
    sp<BBinder> sent = new BBinder;
    Parcel data, reply;
    data.writeStrongBinder(sent);
    ASSERT_THAT(remote->transact(1, data, &reply), IsStatus(NO_ERROR));
    // In one process both directions must give the very same objects, with no proxy put between
    // them.
    EXPECT_TRUE(echo->received == sent);
    EXPECT_TRUE(reply.readStrongBinder() == echo->answer);
}

TEST(ParcelBinderTest, RequestHoldingOneIsRefusedBetweenProcesses) {
    LogCapture log;
    sp<IBinder> remote = new BpBinder(new host::SocketRef("/nonexistent/parcel-test"));
    Parcel data, reply;
    data.writeStrongBinder(new BBinder);
    EXPECT_THAT(remote->transact(9, data, &reply), IsStatus(INVALID_OPERATION));
    EXPECT_EQ(0u, reply.dataSize());
    const std::vector<LogLine> lines = log.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].priority);
    EXPECT_EQ("HostBinder", lines[0].tag);
    EXPECT_NE(std::string::npos,
              lines[0].message.find(
                      "transaction 9 (0x9) to /nonexistent/parcel-test refused: it holds "
                      "1 binder objects"))
            << lines[0].message;

    // A NULL binder is plain data.
    Parcel null;
    null.writeStrongBinder(NULL);
    EXPECT_EQ(0u, null.ipcObjectsCount());
}

// In a child, as the policy's test above.
TEST(ParcelBinderTest, ReplyHoldingOneIsRefusedBetweenProcesses) {
    BinderDir dir("vsim-parcel-test");
    ASSERT_TRUE(dir.ok());
    ServiceProcess service(kServiceName);
    const sp<IBinder> remote =
            serveInChild(service, []() -> sp<IBinder> { return new BinderEcho; });
    ASSERT_TRUE(remote != NULL) << service.log();
    Parcel data, reply;
    // The request holds just an int32, so it passes. The service then finds no binder in those 4
    // bytes, but its answer is a real object, which makes the reply the one refused.
    data.writeInt32(1);
    EXPECT_THAT(remote->transact(3, data, &reply), IsStatus(INVALID_OPERATION));
    // The caller gets the error and no part of the refused reply.
    EXPECT_EQ(0u, reply.dataSize());
    // Its log is written by a thread of its own, a moment after the reply.
    const char* const line = "\"parcel-test\": reply to code 3 refused: it holds 1 binder objects";
    // Polls for up to 10 seconds, because a single look at the log could come before the line
    // does.
    EXPECT_TRUE(eventually([&] { return service.log().find(line) != std::string::npos; }, 10000))
            << service.log();
    // The child is still serving in its thread pool and would not end by itself.
    service.kill();
}

}  // namespace
}  // namespace test
}  // namespace android
