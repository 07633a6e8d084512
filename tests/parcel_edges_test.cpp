// The stand-in's Parcel at its edges gives the device's bytes, results, read positions and
// dataSize(), the calling thread's strict-mode policy travels as on the device, and binder
// objects work within the process and are refused between processes.
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "Wire.h"
#include "support/LogCapture.h"

namespace android {
namespace test {
namespace {

// The bit that writeInterfaceToken() adds to the thread's policy. A policy of 0x77 goes out as
// 0x400077, which is 77004000 in the byte order of the tables below.
const int32_t kGather = 0x400000;

// ---------------------------------------------------------------------------
// The table's vocabulary

std::string hexOf(const Parcel& p) {
    std::string out;
    // Two hex digits and the NUL that snprintf() adds.
    char byte[3];
    // Walks all of dataSize(), not just what was written, so bytes a parcel merely claims after a
    // padded read appear in the comparison as well.
    for (size_t i = 0; i < p.dataSize(); ++i) {
        snprintf(byte, sizeof(byte), "%02x", p.data()[i]);
        out += byte;
    }
    return out;
}

// Lets the tables group their hex into 32-bit words while comparisons and parsing see plain
// digits.
std::string withoutSpaces(const char* hex) {
    std::string out;
    for (const char* c = hex; *c != 0; ++c) {
        if (*c != ' ') out += *c;
    }
    return out;
}

// Replaces the parcel's contents with |hex|, as a parcel received from another process.
void fill(Parcel& p, const char* hex) {
    const std::string digits = withoutSpaces(hex);
    std::vector<uint8_t> bytes;
    // Takes digits in pairs; writing the bound as i + 1 also keeps an empty string from
    // underflowing the unsigned size, and rows with empty data stay empty.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    // Setting the data also puts the position back to 0, so a row's reads begin at the first byte
    // unless it moves the position itself.
    p.setData(bytes.data(), bytes.size());
}

// Named results keep the table readable; a status without a name here is printed as its number, so
// it still fails the comparison visibly.
std::string st(status_t err) {
    switch (err) {
        case NO_ERROR:
            return "OK";
        case BAD_VALUE:
            return "BAD_VALUE";
        case NOT_ENOUGH_DATA:
            return "NOT_ENOUGH_DATA";
        case NO_MEMORY:
            return "NO_MEMORY";
        default:
            return std::to_string(err);
    }
}

std::string num(int64_t v) {
    return std::to_string(v);
}

// A null pointer prints without quotes and an empty string as two quotes, so the rows can tell a
// failed read from an empty result.
std::string text(const char* s) {
    return s == nullptr ? "NULL" : "'" + std::string(s) + "'";
}

std::string text(const String8& s) {
    // Built from pointer and length, so a NUL inside the string would not cut the text short.
    return "'" + std::string(s.string(), s.length()) + "'";
}

// Units that may lie at an odd address: copied out, never read in place.
std::string text16(const void* units, size_t len) {
    if (units == nullptr) return "NULL";
    std::string out = "'";
    for (size_t i = 0; i < len; ++i) {
        char16_t c;
        memcpy(&c, static_cast<const uint8_t*>(units) + i * sizeof(c), sizeof(c));
        // Narrowing to one byte is enough because the strings in the table are plain ASCII.
        out += static_cast<char>(c);
    }
    return out + "'";
}

std::string text(const String16& s) {
    return text16(s.string(), s.size());
}

std::string s16inplace(const Parcel& p) {
    size_t len = 99;
    const char16_t* s = p.readString16Inplace(&len);
    // A null result prints as NULL whatever the length says, so these rows check the pointer and
    // the position, not the length of a failed read.
    return text16(s, len);
}

// What enforceInterface() said, and the policy it left on the thread.
std::string enforced(const Parcel& p, const char* descriptor) {
    // The check has to run before the policy is fetched, since it is the check that stores the
    // parcel's policy word on the thread.
    const bool ok = p.enforceInterface(String16(descriptor));
    char policy[16];
    // The # flag adds 0x except for zero, which is why rows expect "policy 0" but "policy 0x5".
    snprintf(policy, sizeof(policy), "%#x", IPCThreadState::self()->getStrictModePolicy());
    return std::string(ok ? "true" : "false") + ", policy " + policy;
}

// One case of the table: ops runs on a new, empty parcel with the thread's policy at 0, and the
// other fields are what must hold afterwards. The ops are lambdas without captures, as a plain
// function pointer requires.
struct Row {
    const char* name;
    std::string (*ops)(Parcel&);  // what the last operation gave
    const char* result;
    const char* bytes;  // all dataSize() of them
    size_t position;
    size_t size;
};

// In the order of struct Flat below: type 0x73622a85 and flags 0x17f, both little-endian, then the
// 8-byte binder and cookie fields, both zero.
const char kNullObject[] = "852a6273 7f010000 00000000 00000000 00000000 00000000";

// Each row gives its name, operations, printed result, final bytes, position and size. A new row
// must describe the state after its last operation, including bytes that a read past the end adds
// to dataSize().
const Row kRows[] = {
        // Failed string reads still consume the length word.
        {"String16 of length -1 is NULL and the next int32 follows it",
         [](Parcel& p) {
             // The length -1 is consumed and no units follow it, so the next read starts at offset
             // 4 and finds 7.
             fill(p, "ffffffff 07000000");
             const std::string s = s16inplace(p);
             return s + ", " + num(p.readInt32());
         },
         "NULL, 7", "ffffffff 07000000", 8, 8},
        {"String16 of a negative length",
         [](Parcel& p) {
             fill(p, "feffffff 41004100");
             return s16inplace(p);
         },
         "NULL", "feffffff 41004100", 4, 8},
        {"String16 of length INT32_MIN",
         [](Parcel& p) {
             fill(p, "00000080 41004100");
             return s16inplace(p);
         },
         "NULL", "00000080 41004100", 4, 8},
        {"String16 of length INT32_MAX",
         [](Parcel& p) {
             // Adding one for the terminator overflows an int32 here, so the size must not be
             // worked out in 32 bits before the length is judged.
             fill(p, "ffffff7f 41004100");
             return s16inplace(p);
         },
         "NULL", "ffffff7f 41004100", 4, 8},
        {"String16 of more units than remain",
         [](Parcel& p) {
             // Three units and a terminator need 8 bytes, but 4 remain after the length word.
             fill(p, "03000000 41004200");
             return s16inplace(p);
         },
         "NULL", "03000000 41004200", 4, 8},
        {"String16 without room for its terminator",
         [](Parcel& p) {
             // The two units would fit in the 4 bytes left; with the terminator they need 6, so
             // the read fails.
             fill(p, "02000000 41004200");
             return s16inplace(p);
         },
         "NULL", "02000000 41004200", 4, 8},
        {"readString16 fails the same way, empty",
         [](Parcel& p) {
             // A String16 returned by value cannot be null, so failure shows as an empty string
             // with just the length word consumed.
             fill(p, "03000000 41004200");
             return text(p.readString16());
         },
         "''", "03000000 41004200", 4, 8},
        {"String16 without a whole length word does not move",
         [](Parcel& p) {
             // Two bytes cannot hold the length word, so the position stays at 0, unlike the
             // failures above, which end at 4.
             fill(p, "0100");
             return s16inplace(p);
         },
         "NULL", "0100", 0, 2},
        {"String16 at the end does not move", [](Parcel& p) { return s16inplace(p); }, "NULL", "",
         0, 0},
        {"String8 longer than the data consumes its length word",
         [](Parcel& p) {
             // Five characters and a NUL are 6 bytes, padded to 8, and 4 remain.
             fill(p, "05000000 61626300");
             return text(p.readString8());
         },
         "''", "05000000 61626300", 4, 8},

        // The terminator unit of a String16 is not checked.
        {"readString16Inplace over a b Z gives ab, past all three units",
         [](Parcel& p) {
             // The third unit, Z, sits where the terminator belongs. The three units take 6 bytes,
             // padded to 8, which moves the position from 4 to 12.
             fill(p, "02000000 61006200 5a000000");
             return s16inplace(p);
         },
         "'ab'", "02000000 61006200 5a000000", 12, 12},
        {"readString16 over a b Z gives ab",
         [](Parcel& p) {
             fill(p, "02000000 61006200 5a000000");
             return text(p.readString16());
         },
         "'ab'", "02000000 61006200 5a000000", 12, 12},

        // Reads and writes at odd positions: no alignment check.
        {"readInt32 at an odd position",
         [](Parcel& p) {
             // Bytes 1 to 4 are 01 00 00 00, hence the value 1 and the final position 5.
             fill(p, "00010000 00000000");
             p.setDataPosition(1);
             return num(p.readInt32());
         },
         "1", "00010000 00000000", 5, 8},
        {"readString16Inplace at an odd position",
         [](Parcel& p) {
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
             // The four bytes 04 03 02 01 land at offsets 1 to 4, while byte 0 and bytes 5 to 7
             // keep their aa.
             fill(p, "aaaaaaaa aaaaaaaa");
             p.setDataPosition(1);
             return st(p.writeInt32(0x01020304));
         },
         "OK", "aa040302 01aaaaaa", 5, 8},

        // readCString() moves by the padded length even past the end; dataSize() follows.
        {"readCString over abcd NUL pads past the end",
         [](Parcel& p) {
             // The string and its NUL are 5 bytes, padded to 8. The position goes to 8, dataSize()
             // follows it from 5, and the three added bytes have to read as zeros.
             fill(p, "61626364 00");
             return text(p.readCString());
         },
         "'abcd'", "61626364 00000000", 8, 8},
        {"readCString over a single NUL",
         [](Parcel& p) {
             fill(p, "00");
             return text(p.readCString());
         },
         "''", "00000000", 4, 4},
        {"readCString at an odd position pads past the end",
         [](Parcel& p) {
             // Padding is applied to the length, not to the offset: "ab" with its NUL is 3 bytes,
             // rounded to 4, so reading from 1 ends at 5, one past the data.
             fill(p, "00616200");
             p.setDataPosition(1);
             return text(p.readCString());
         },
         "'ab'", "00616200 00", 5, 5},
        {"readCString without a NUL does not move",
         [](Parcel& p) {
             fill(p, "61626364");
             return text(p.readCString());
         },
         "NULL", "61626364", 0, 4},
        {"readCString at the end does not move",
         [](Parcel& p) {
             fill(p, "61626300");
             p.setDataPosition(4);
             return text(p.readCString());
         },
         "NULL", "61626300", 4, 4},
        {"a write behind a string read past the end keeps its padding",
         [](Parcel& p) {
             // The read leaves the position at 8, so the new word goes there and the gap at
             // offsets 5 to 7 must hold zeros, not whatever the buffer had.
             fill(p, "61626364 00");
             p.readCString();
             return st(p.writeInt32(7));
         },
         "OK", "61626364 00000000 07000000", 12, 12},

        // Lengths above INT32_MAX, and reads past the data.
        {"read of more than INT32_MAX bytes is BAD_VALUE",
         [](Parcel& p) {
             // The output holds 4 bytes, so the length has to be refused before copying. The
             // result differs from a plain shortage, which is NOT_ENOUGH_DATA two rows further
             // down.
             fill(p, "01000000");
             uint8_t out[4];
             return st(p.read(out, size_t(INT32_MAX) + 1));
         },
         "BAD_VALUE", "01000000", 0, 4},
        {"read of SIZE_MAX bytes is BAD_VALUE",
         [](Parcel& p) {
             fill(p, "01000000");
             uint8_t out[4];
             return st(p.read(out, SIZE_MAX));
         },
         "BAD_VALUE", "01000000", 0, 4},
        {"read of more than remains",
         [](Parcel& p) {
             fill(p, "01000000");
             uint8_t out[8];
             return st(p.read(out, sizeof(out)));
         },
         "NOT_ENOUGH_DATA", "01000000", 0, 4},
        {"readInplace of more than INT32_MAX bytes",
         [](Parcel& p) {
             fill(p, "01000000");
             return std::string(p.readInplace(size_t(INT32_MAX) + 1) == nullptr ? "NULL" : "ptr");
         },
         "NULL", "01000000", 0, 4},
        {"readInt32 at the end",
         [](Parcel& p) {
             fill(p, "01000000");
             p.setDataPosition(4);
             // Any value but 0 would do: it shows that the failed read leaves the variable alone,
             // while the returning form gives 0.
             int32_t v = 5;
             const status_t err = p.readInt32(&v);
             return st(err) + ", " + num(v) + ", " + num(p.readInt32());
         },
         "NOT_ENOUGH_DATA, 5, 0", "01000000", 4, 4},

        // The buffer.
        {"setDataSize grows back with the bytes it had",
         [](Parcel& p) {
             p.writeInt32(0x11223344);
             p.writeInt32(0x55667788);
             // Shrinking to 2 pulls the position back from 8 to 2. Growing again does not move it,
             // and the bytes cut off are still in the buffer.
             p.setDataSize(2);
             return st(p.setDataSize(8));
         },
         "OK", "44332211 88776655", 2, 8},
        {"setDataSize past anything held gives zeros",
         [](Parcel& p) {
             // The four bytes written stay, the eight added ones are zeros, and the position
             // remains at 4.
             p.writeInt32(-1);
             return st(p.setDataSize(12));
         },
         "OK", "ffffffff 00000000 00000000", 4, 12},
        {"writeInplace(0) on a new parcel is NULL",
         [](Parcel& p) { return std::string(p.writeInplace(0) == nullptr ? "NULL" : "ptr"); },
         "NULL", "", 0, 0},
        {"writeInplace(0) after freeData is NULL",
         [](Parcel& p) {
             p.writeInt32(1);
             // Freeing gives up the buffer itself, so there is no address to return, just as on a
             // new parcel; the next row, which still has one, gets the address at its position.
             p.freeData();
             return std::string(p.writeInplace(0) == nullptr ? "NULL" : "ptr");
         },
         "NULL", "", 0, 0},
        {"writeInplace(0) on a parcel with a buffer",
         [](Parcel& p) {
             p.writeInt32(1);
             return std::string(p.writeInplace(0) == p.data() + 4 ? "ptr" : "other");
         },
         "ptr", "01000000", 4, 4},
        {"write of nothing on a new parcel",
         [](Parcel& p) {
             const uint8_t b = 1;
             return st(p.write(&b, 0));
         },
         "OK", "", 0, 0},
        {"setDataPosition past the data: dataSize follows, zeros",
         [](Parcel& p) {
             // dataSize() reports the larger of the data length and the position, so moving to 12
             // makes the parcel 12 bytes long with none left to read.
             p.setDataPosition(12);
             return num(p.dataAvail());
         },
         "0", "00000000 00000000 00000000", 12, 12},
        {"setDataPosition far past the buffer, and back",
         [](Parcel& p) {
             p.writeInt32(3);
             p.setDataPosition(5000);
             // Taken while the position is still at 5000. Going back to 4 brings the size back to
             // 4 as well, so the read that follows is at the end and gives 0.
             const size_t far = p.dataSize();
             p.setDataPosition(4);
             return num(far) + ", " + num(p.readInt32());
         },
         "5000, 0", "03000000", 4, 4},

        // The interface token and the thread's policy.
        {"writeInterfaceToken writes the thread's policy with the gather bit",
         [](Parcel& p) { return st(p.writeInterfaceToken(String16("ab"))); }, "OK",
         "00004000 02000000 61006200 00000000", 16, 16},
        {"writeInterfaceToken echoes the thread's policy bits",
         [](Parcel& p) {
             // The policy goes out combined with the gather bit: 0x1234 becomes 0x401234, or
             // 34124000 in the parcel.
             IPCThreadState::self()->setStrictModePolicy(0x1234);
             return st(p.writeInterfaceToken(String16("ab")));
         },
         "OK", "34124000 02000000 61006200 00000000", 16, 16},
        {"writeInterfaceToken of an empty descriptor",
         [](Parcel& p) { return st(p.writeInterfaceToken(String16())); }, "OK",
         "00004000 00000000 00000000", 12, 12},
        {"enforceInterface stores the policy word as the thread's",
         [](Parcel& p) {
             // This word lacks the gather bit and is stored as it stands; the bit is added when
             // writing, not when reading.
             fill(p, "34120000 02000000 61006200 00000000");
             return enforced(p, "ab");
         },
         "true, policy 0x1234", "34120000 02000000 61006200 00000000", 16, 16},
        {"enforceInterface accepts a non-zero terminator unit",
         [](Parcel& p) {
             fill(p, "00004000 02000000 61006200 5a000000");
             return enforced(p, "ab");
         },
         "true, policy 0x400000", "00004000 02000000 61006200 5a000000", 16, 16},
        {"enforceInterface refuses another descriptor",
         [](Parcel& p) {
             // The policy is stored before the descriptor is compared, so a refused call still
             // changes the thread's policy.
             fill(p, "00004000 02000000 61006200 00000000");
             return enforced(p, "ac");
         },
         "false, policy 0x400000", "00004000 02000000 61006200 00000000", 16, 16},
        {"enforceInterface refuses a longer descriptor",
         [](Parcel& p) {
             fill(p, "00004000 02000000 61006200 00000000");
             return enforced(p, "abc");
         },
         "false, policy 0x400000", "00004000 02000000 61006200 00000000", 16, 16},
        {"enforceInterface over a token it cannot read stops after its length",
         [](Parcel& p) {
             // The 5 becomes the policy. The next word asks for 1000 units with no bytes left, so
             // reading stops at 8, behind the length word.
             fill(p, "05000000 e8030000");
             return enforced(p, "ab");
         },
         "false, policy 0x5", "05000000 e8030000", 8, 8},
        {"enforceInterface: a NULL token equals an empty descriptor",
         [](Parcel& p) {
             // Length -1 reads as a null string of length 0, which matches the empty descriptor
             // and no other.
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
             // Sets a policy first so the row can show that it is overwritten: with no word to
             // read, the policy read is 0, and 0x77 does not survive.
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
             // The words shift by one: 2 is taken as the policy and 0x00620061 as a length of over
             // six million units, so the read fails at position 8.
             fill(p, "02000000 61006200 00000000");
             return enforced(p, "ab");
         },
         "false, policy 0x2", "02000000 61006200 00000000", 8, 12},

        // Kept sound where the device is not: a String16 too long for an int32 writes nothing.
        {"writeString16 too long for an int32 is BAD_VALUE, nothing written",
         [](Parcel& p) {
             // A single unit is enough, because the length must be refused before the string is
             // read. 1073741823 units and a terminator make 2147483648 bytes, one more than
             // INT32_MAX.
             static const char16_t unit = 'a';
             return st(p.writeString16(&unit, INT32_MAX / sizeof(char16_t)));
         },
         "BAD_VALUE", "", 0, 0},
        {"writeString16 of NULL is length -1",
         [](Parcel& p) { return st(p.writeString16(nullptr, 3)); }, "OK", "ffffffff", 4, 4},

        // String8, exceptions and binder objects.
        {"writeString8", [](Parcel& p) { return st(p.writeString8(String8("abc"))); }, "OK",
         "03000000 61626300", 8, 8},
        {"writeString8 of four bytes pads its NUL",
         [](Parcel& p) { return st(p.writeString8(String8("abcd"))); }, "OK",
         "04000000 61626364 00000000", 12, 12},
        {"writeString8 of an empty string is its length alone",
         [](Parcel& p) { return st(p.writeString8(String8(""))); }, "OK", "00000000", 4, 4},
        {"readString8",
         [](Parcel& p) {
             fill(p, "03000000 61626300");
             return text(p.readString8());
         },
         "'abc'", "03000000 61626300", 8, 8},
        {"readString8 of length 0",
         [](Parcel& p) {
             // An empty String8 has no NUL after its length word, so the read ends at 4 and does
             // not look for padding.
             fill(p, "00000000");
             return text(p.readString8());
         },
         "''", "00000000", 4, 4},
        {"readString8 at the end", [](Parcel& p) { return text(p.readString8()); }, "''", "", 0, 0},
        {"writeNoException", [](Parcel& p) { return st(p.writeNoException()); }, "OK", "00000000",
         4, 4},
        {"readExceptionCode of an empty parcel",
         [](Parcel& p) { return num(p.readExceptionCode()); }, "0", "", 0, 0},
        {"readExceptionCode",
         [](Parcel& p) {
             fill(p, "fdffffff");
             return num(p.readExceptionCode());
         },
         "-3", "fdffffff", 4, 4},
        {"readExceptionCode skips a fat reply header",
         [](Parcel& p) {
             // The first word is -128, the mark of a fat header. Its size, 12, counts from the
             // size word itself, so 4 + 12 = 16 is where the 7 lies, and the code reported is 0.
             fill(p, "80ffffff 0c000000 aaaaaaaa bbbbbbbb 07000000");
             const std::string code = num(p.readExceptionCode());
             return code + ", " + num(p.readInt32());
         },
         "0, 7", "80ffffff 0c000000 aaaaaaaa bbbbbbbb 07000000", 20, 20},
        {"writeStrongBinder of NULL is a 24-byte flat binder",
         [](Parcel& p) { return st(p.writeStrongBinder(NULL)); }, "OK", kNullObject, 24, 24},
        {"readStrongBinder over a NULL binder",
         [](Parcel& p) {
             fill(p, kNullObject);
             return std::string(p.readStrongBinder() == NULL ? "NULL" : "binder");
         },
         "NULL", kNullObject, 24, 24},
        {"readStrongBinder over fewer than 24 bytes does not move",
         [](Parcel& p) {
             // Five of the object's six words: with 20 bytes instead of 24 the read fails as a
             // whole and the position stays at 0.
             fill(p, "852a6273 7f010000 00000000 00000000 00000000");
             return std::string(p.readStrongBinder() == NULL ? "NULL" : "binder");
         },
         "NULL", "852a6273 7f010000 00000000 00000000 00000000", 0, 20},
};

// Puts the policy back to 0 around each test. It belongs to the thread, not to a parcel, and would
// otherwise leak from one test into the next.
class ParcelEdges : public ::testing::Test {
protected:
    void SetUp() override { IPCThreadState::self()->setStrictModePolicy(0); }
    void TearDown() override { IPCThreadState::self()->setStrictModePolicy(0); }
};

TEST_F(ParcelEdges, EachSequenceGivesTheDevicesBytesResultPositionAndSize) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // The fixture resets the policy once per test, but rows change it too, so each row needs
        // its own reset.
        IPCThreadState::self()->setStrictModePolicy(0);
        Parcel p;
        // The operations run inside this comparison, so the checks of position, size and bytes
        // have to come after it.
        EXPECT_EQ(row.result, row.ops(p));
        EXPECT_EQ(row.position, p.dataPosition());
        EXPECT_EQ(row.size, p.dataSize());
        EXPECT_EQ(withoutSpaces(row.bytes), hexOf(p));
        // Whatever dataSize() claims, the parcel holds: a copy takes every byte.
        Parcel copy;
        // The copy reads dataSize() bytes from the buffer, which would run past its end if a
        // padded read had raised the size without storing the bytes.
        ASSERT_EQ(NO_ERROR, copy.setData(p.data(), p.dataSize()));
        EXPECT_EQ(hexOf(p), hexOf(copy));
    }
}

// A position above INT32_MAX is most likely a negative int: the device aborts, after a fatal
// line in the log, and so does the stand-in.
TEST(ParcelEdgesDeathTest, PositionAboveInt32MaxAborts) {
    // The threadsafe style starts the test binary afresh for the dying statement instead of just
    // forking, which matters once other tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH matches its pattern against standard error, so the fatal log line has to be
    // sent there.
    __android_log_set_logger(__android_log_stderr_logger);
    const Parcel p;
    EXPECT_DEATH(p.setDataPosition(size_t(INT32_MAX) + 1),
                 "Parcel.*setDataPosition: position 2147483648 is past INT32_MAX");
    // The number printed for SIZE_MAX depends on the width of size_t, so the pattern accepts any
    // digits.
    EXPECT_DEATH(p.setDataPosition(SIZE_MAX), "Parcel.*setDataPosition: position [0-9]+ is past");
    // A fat reply header whose size points before the parcel's start.
    Parcel reply;
    // The size word is -16. Added to its own offset, 4, it gives -12, which as a size_t is far
    // above INT32_MAX.
    fill(reply, "80ffffff f0ffffff");
    EXPECT_DEATH(reply.readExceptionCode(), "Parcel.*setDataPosition: position [0-9]+ is past");
}

// ---------------------------------------------------------------------------
// The thread's strict-mode policy

TEST_F(ParcelEdges, PolicyBelongsToItsThread) {
    IPCThreadState* const self = IPCThreadState::self();
    EXPECT_EQ(0, self->getStrictModePolicy());
    self->setStrictModePolicy(0x1234);
    EXPECT_EQ(0x1234, self->getStrictModePolicy());
    // Starts at -1 so that the 0 checked below must have come from the new thread.
    int32_t other = -1;
    std::thread t([&other] {
        other = IPCThreadState::self()->getStrictModePolicy();
        IPCThreadState::self()->setStrictModePolicy(0x99);
    });
    // Joining first makes it valid to read the thread's result, and ensures its 0x99 is already
    // set when this thread's policy is checked for change.
    t.join();
    EXPECT_EQ(0, other);
    EXPECT_EQ(0x1234, self->getStrictModePolicy());
}

// Answers with a token of its own, then the policy it found on entry and after
// enforceInterface().
class PolicyProbe : public BBinder {
public:
    const String16& getInterfaceDescriptor() const override {
        static const String16 sDescriptor("edges.IProbe");
        return sDescriptor;
    }

protected:
    status_t onTransact(uint32_t, const Parcel& data, Parcel* reply, uint32_t) override {
        // Has to be read before checkInterface(), which replaces the thread's policy with the one
        // in the request.
        const int32_t onEntry = IPCThreadState::self()->getStrictModePolicy();
        if (!data.checkInterface(this)) return PERMISSION_DENIED;
        // Written after the check, so this token carries the request's policy and not the one
        // found on entry.
        reply->writeInterfaceToken(getInterfaceDescriptor());
        reply->writeInt32(onEntry);
        reply->writeInt32(IPCThreadState::self()->getStrictModePolicy());
        return NO_ERROR;
    }
};

// The three policies that PolicyProbe reports, in the order they lie in its reply.
struct Seen {
    int32_t replyPolicy;  // the policy word of the service's own token
    int32_t onEntry;
    int32_t afterEnforce;
};

Seen seenIn(const Parcel& reply) {
    Seen seen;
    reply.setDataPosition(0);
    seen.replyPolicy = reply.readInt32();
    // Skips the descriptor of the token; without this the next two reads would return its length
    // and characters. The order here must follow PolicyProbe::onTransact().
    reply.readString16();
    seen.onEntry = reply.readInt32();
    seen.afterEnforce = reply.readInt32();
    return seen;
}

TEST_F(ParcelEdges, DispatchRestoresTheThreadsPolicy) {
    sp<PolicyProbe> probe = new PolicyProbe;
    sp<IBinder> remote = host::remoteBinderFor(probe);
    // A value without the gather bit, so that it can be told from 0x400077, which the request's
    // token carries and the service stores.
    IPCThreadState::self()->setStrictModePolicy(0x77);
    Parcel data, reply;
    data.writeInterfaceToken(probe->getInterfaceDescriptor());
    ASSERT_EQ(NO_ERROR, remote->transact(1, data, &reply));
    // The service ran under the caller's policy, echoed it, and the thread has its own back.
    const Seen seen = seenIn(reply);
    EXPECT_EQ(0x77, seen.onEntry);
    EXPECT_EQ(0x77 | kGather, seen.afterEnforce);
    EXPECT_EQ(0x77 | kGather, seen.replyPolicy);
    // The service stored 0x400077 on this very thread during the call, so seeing 0x77 again means
    // the transport put it back.
    EXPECT_EQ(0x77, IPCThreadState::self()->getStrictModePolicy());
}

TEST_F(ParcelEdges, PlainBBinderTransactLeavesThePolicySet) {
    // As on the device, BBinder::transact() is no dispatch: the policy that enforceInterface()
    // stored stays on the calling thread.
    sp<PolicyProbe> probe = new PolicyProbe;
    Parcel data, reply;
    // The token is written by hand to leave out the gather bit: 0x5 is stored as it is, and the
    // service's own token then goes out as 0x400005.
    data.writeInt32(0x5);
    data.writeString16(probe->getInterfaceDescriptor());
    ASSERT_EQ(NO_ERROR, probe->transact(1, data, &reply));
    const Seen seen = seenIn(reply);
    EXPECT_EQ(0x5, seen.afterEnforce);
    EXPECT_EQ(0x5 | kGather, seen.replyPolicy);
    EXPECT_EQ(0x5, IPCThreadState::self()->getStrictModePolicy());
}

// A service that a child process makes and serves over its socket, reached from this process as
// from any other. What the child logs is kept until it is stopped.
class ChildService {
public:
    // Forks a child that registers the object and serves it, and returns once the child is ready.
    // The factory is a plain function pointer called in the child, so the object exists there
    // alone and lambdas passed in cannot capture.
    explicit ChildService(sp<IBinder> (*make)()) {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char dir[] = "/tmp/parcel-edges-XXXXXX";
        EXPECT_NE(nullptr, mkdtemp(dir));
        mDir = dir;
        int ready[2], logs[2];
        EXPECT_EQ(0, pipe(ready));
        EXPECT_EQ(0, pipe(logs));
        mPid = fork();
        if (mPid == 0) {
            close(ready[0]);
            close(logs[0]);
            // The child's log lines go to standard error and from there into the pipe that
            // stopAndTakeLog() reads.
            dup2(logs[1], STDERR_FILENO);
            __android_log_set_logger(__android_log_stderr_logger);
            // Set in the child alone, before the service manager is first used there; the parent
            // names the socket by its full path instead.
            setenv("VSIM_BINDER_DIR", dir, 1);
            if (defaultServiceManager()->addService(String16("edges"), make()) != NO_ERROR) {
                _exit(1);
            }
            ProcessState::self()->startThreadPool();
            // Sent after the pool has started, so the parent does not make a call before there is
            // a thread to take it.
            if (write(ready[1], "r", 1) != 1) _exit(1);
            // The child must not return from here, or it would go on to run the rest of the test
            // program. It waits until stop() kills it.
            for (;;) pause();
        }
        // The parent gives up its copies of the write ends; otherwise the reads here and in
        // stopAndTakeLog() would not see the end of the pipe when the child dies.
        close(ready[1]);
        close(logs[1]);
        char c;
        EXPECT_EQ(1, read(ready[0], &c, 1));  // 0 when the child failed
        close(ready[0]);
        mLogs = logs[0];
        mRemote = new BpBinder((mDir + "/edges").c_str());
    }
    // The child is stopped before its socket and directory are removed, as rmdir() needs the
    // directory to be empty.
    ~ChildService() {
        stop();
        close(mLogs);
        unlink((mDir + "/edges").c_str());
        rmdir(mDir.c_str());
    }

    const sp<IBinder>& remote() const { return mRemote; }

    // Everything the child logged.
    std::string stopAndTakeLog() {
        // Stopping comes first: the read loop ends when the last write end of the pipe closes,
        // which happens with the child's death. The remote reference is gone afterwards.
        stop();
        std::string log;
        char buf[4096];
        ssize_t n;
        while ((n = read(mLogs, buf, sizeof(buf))) > 0) log.append(buf, static_cast<size_t>(n));
        return log;
    }

private:
    void stop() {
        mRemote.clear();
        // Makes a second call harmless, as when the destructor follows stopAndTakeLog(). It also
        // covers a failed fork, where kill() with -1 would signal every process it may.
        if (mPid <= 0) return;
        kill(mPid, SIGKILL);
        // Collects the child's exit status so that no zombie is left behind.
        waitpid(mPid, nullptr, 0);
        mPid = -1;
    }

    std::string mDir;
    pid_t mPid;
    int mLogs;
    sp<IBinder> mRemote;
};

TEST_F(ParcelEdges, DispatchInAnotherProcessRestoresThePoolThreadsPolicy) {
    ChildService service([]() -> sp<IBinder> { return new PolicyProbe; });
    // Two different values in turn, so that a policy left over from the first call would show as
    // the second call's entry policy.
    for (int32_t policy : {0x11, 0x22}) {
        SCOPED_TRACE(policy);
        IPCThreadState::self()->setStrictModePolicy(policy);
        Parcel data, reply;
        // Spelled out because the probe lives in the child; it must match the name in
        // PolicyProbe::getInterfaceDescriptor().
        data.writeInterfaceToken(String16("edges.IProbe"));
        ASSERT_EQ(NO_ERROR, service.remote()->transact(1, data, &reply));
        // A pool thread starts each transaction with the policy it had before the last one.
        const Seen seen = seenIn(reply);
        // The caller's own policy does not cross over except in the token, so the pool thread
        // starts at its own 0.
        EXPECT_EQ(0, seen.onEntry);
        EXPECT_EQ(policy | kGather, seen.afterEnforce);
        EXPECT_EQ(policy | kGather, seen.replyPolicy);
    }
}

// ---------------------------------------------------------------------------
// Binder objects

class Tracked : public BBinder {
public:
    // Sets the flag when the object is destroyed, which lets a test see who still holds a
    // reference. The flag must outlive the object.
    explicit Tracked(bool* gone) : mGone(gone) {}
    ~Tracked() override { *mGone = true; }

private:
    bool* const mGone;
};

// The 24 bytes a binder takes in a parcel: 4 + 4 + 8 + 8, with no gaps between the fields.
struct Flat {
    uint32_t type;
    uint32_t flags;
    uint64_t binder;
    uint64_t cookie;
};

Flat flatAt(const Parcel& p, size_t offset) {
    Flat f;
    // Copied out because the object may start at offset 4, which is not aligned for the 64-bit
    // fields.
    memcpy(&f, p.data() + offset, sizeof(f));
    return f;
}

TEST(ParcelBinders, LocalBinderComesBackAndIsHeldByTheParcel) {
    bool gone = false;
    Parcel p;
    {
        // The scope ends the test's own reference, so that afterwards the parcel's is the one that
        // keeps the object alive.
        sp<BBinder> b = new Tracked(&gone);
        p.writeInt32(7);
        ASSERT_EQ(NO_ERROR, p.writeStrongBinder(b));
        EXPECT_EQ(28u, p.dataSize());
        EXPECT_EQ(1u, p.ipcObjectsCount());
        const Flat f = flatAt(p, 4);
        EXPECT_EQ(0x73622a85u, f.type);
        EXPECT_EQ(0x17fu, f.flags);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->getWeakRefs()), f.binder);
        // For an object of this process, cookie is its address and binder the address of its
        // weak-reference record, so these words have a meaning only here.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()), f.cookie);
        p.setDataPosition(0);
        EXPECT_EQ(7, p.readInt32());
        EXPECT_TRUE(p.readStrongBinder() == b);
        EXPECT_EQ(28u, p.dataPosition());
    }
    EXPECT_FALSE(gone);
    p.setDataPosition(4);
    EXPECT_TRUE(p.readStrongBinder() != NULL);
    // Drops the parcel's reference. The one returned by the read above was a temporary and is
    // already released, so the object dies here.
    p.freeData();
    EXPECT_TRUE(gone);
    EXPECT_EQ(0u, p.ipcObjectsCount());
}

TEST(ParcelBinders, CopiesOfTheBytesCarryNoReference) {
    bool gone = false;
    Parcel copy;
    {
        Parcel p;
        p.writeStrongBinder(new Tracked(&gone));
        // setData() takes the bytes but not the list of objects, so the copy holds addresses
        // without a reference behind them.
        ASSERT_EQ(NO_ERROR, copy.setData(p.data(), p.dataSize()));
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(0u, copy.ipcObjectsCount());
    // The object is already destroyed, so the addresses in the copy must not be followed. The read
    // gives NULL, though it still moves past all 24 bytes.
    EXPECT_TRUE(copy.readStrongBinder() == NULL);
    EXPECT_EQ(24u, copy.dataPosition());
}

TEST(ParcelBinders, AppendFromCarriesTheObjectsInItsRange) {
    sp<BBinder> b = new BBinder;
    Parcel p;
    p.writeInt32(1);
    p.writeStrongBinder(b);
    Parcel whole, head;
    ASSERT_EQ(NO_ERROR, whole.appendFrom(&p, 0, p.dataSize()));
    // The object covers offsets 4 to 27 and the range ends at 20, so its first 16 bytes are copied
    // as plain data.
    ASSERT_EQ(NO_ERROR, head.appendFrom(&p, 0, 20));  // cuts the object
    // 4 + 100 goes past the 28 bytes of the source.
    EXPECT_EQ(BAD_VALUE, head.appendFrom(&p, 4, 100));
    EXPECT_EQ(1u, whole.ipcObjectsCount());
    EXPECT_EQ(0u, head.ipcObjectsCount());
    whole.setDataPosition(4);
    EXPECT_TRUE(whole.readStrongBinder() == b);
}

TEST(ParcelBinders, ShrinkingOrOverwritingDropsTheObject) {
    bool gone = false;
    Parcel p;
    p.writeInt32(1);
    p.writeStrongBinder(new Tracked(&gone));
    // Cuts into the object at offsets 4 to 27; what is left of it is no longer an object, so its
    // reference is released at once.
    p.setDataSize(20);
    EXPECT_TRUE(gone);
    EXPECT_EQ(0u, p.ipcObjectsCount());

    sp<BBinder> b = new BBinder;
    Parcel q;
    q.writeStrongBinder(b);
    // Offset 8 is where the binder field starts, behind type and flags. Overwriting any part has
    // to stop the parcel from handing the object out.
    q.setDataPosition(8);
    q.writeInt32(0);  // over the object's binder field
    q.setDataPosition(0);
    EXPECT_TRUE(q.readStrongBinder() == NULL);
}

TEST(ParcelBinders, RemoteReferenceIsAHandleAndComesBack) {
    sp<IBinder> remote = host::remoteBinderFor(new BBinder);
    Parcel p;
    ASSERT_EQ(NO_ERROR, p.writeStrongBinder(remote));
    // Differs from a local object's type in one byte, 0x68 where 0x73622a85 has 0x62, which marks
    // a handle to a remote object.
    EXPECT_EQ(0x73682a85u, flatAt(p, 0).type);
    EXPECT_EQ(0x17fu, flatAt(p, 0).flags);
    EXPECT_EQ(1u, p.ipcObjectsCount());
    p.setDataPosition(0);
    // Within the process the same reference object comes back, not a new one for the same service.
    EXPECT_TRUE(p.readStrongBinder() == remote);
}

// Takes a binder from the request and hands one back in the reply.
class BinderEcho : public BBinder {
public:
    sp<IBinder> received;
    // Kept as a member so that the in-process test can compare it with what arrives in the reply.
    sp<IBinder> answer = new BBinder;

protected:
    status_t onTransact(uint32_t, const Parcel& data, Parcel* reply, uint32_t) override {
        received = data.readStrongBinder();
        reply->writeStrongBinder(answer);
        return NO_ERROR;
    }
};

TEST(ParcelBinders, InProcessTransactionsCarryThemBothWays) {
    sp<BinderEcho> echo = new BinderEcho;
    sp<IBinder> remote = host::remoteBinderFor(echo);
    sp<BBinder> sent = new BBinder;
    Parcel data, reply;
    data.writeStrongBinder(sent);
    ASSERT_EQ(NO_ERROR, remote->transact(1, data, &reply));
    // The very object that was sent arrives, with no remote reference put in between.
    EXPECT_TRUE(echo->received == sent);
    EXPECT_TRUE(reply.readStrongBinder() == echo->answer);
}

TEST(ParcelBinders, RequestHoldingOneIsRefusedBetweenProcesses) {
    LogCapture log;
    // No service listens at this path, so the refusal must be decided from the request alone, on
    // the caller's side.
    sp<IBinder> remote = new BpBinder("/nonexistent/edges");
    Parcel data, reply;
    data.writeStrongBinder(new BBinder);
    EXPECT_EQ(INVALID_OPERATION, remote->transact(9, data, &reply));
    EXPECT_EQ(0u, reply.dataSize());
    const std::vector<LogLine> lines = log.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].priority);
    EXPECT_EQ("HostBinder", lines[0].tag);
    EXPECT_NE(std::string::npos,
              lines[0].message.find("transaction 9 to /nonexistent/edges refused: it holds 1 "
                                    "binder objects"))
            << lines[0].message;

    // A NULL binder is plain data.
    Parcel null;
    null.writeStrongBinder(NULL);
    // A null binder takes its 24 bytes but is not counted as an object, and the count is what the
    // refusal is based on.
    EXPECT_EQ(0u, null.ipcObjectsCount());
}

TEST(ParcelBinders, ReplyHoldingOneIsRefusedBetweenProcesses) {
    ChildService service([]() -> sp<IBinder> { return new BinderEcho; });
    Parcel data, reply;
    // The request carries a plain integer so that it is let through; it is the binder in the reply
    // that has to be refused. The service reads NULL from these 4 bytes and answers all the same.
    data.writeInt32(1);
    EXPECT_EQ(INVALID_OPERATION, service.remote()->transact(3, data, &reply));
    EXPECT_EQ(0u, reply.dataSize());
    // The reason is logged by the child, so its log is collected after the call, and taking it
    // also stops the child.
    const std::string log = service.stopAndTakeLog();
    EXPECT_NE(std::string::npos,
              log.find("\"edges\": reply to code 3 refused: it holds 1 binder objects"))
            << log;
}

}  // namespace
}  // namespace test
}  // namespace android
