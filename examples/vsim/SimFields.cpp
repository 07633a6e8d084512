/*
 * Describes by tables where each named field lies in two blocks of bytes, the info that a user
 * fills in and the record that a service returns, and uses the tables to write the one and print
 * the other. A caller looks up a field by name with findInfoField() and passes the result to
 * setField() with the text to store. printRecord() walks its own table, so a new entry there is
 * printed without further code.
 */
#include "SimFields.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "Answers.h"
#include "Cli.h"
#include "SimLayout.h"

namespace android {
namespace cli {

using namespace android::example;

const Field kInfoFields[] = {
        {"imsi", kInfoImsi, kImsiLen, kImsiField, false, "1 to 15 digits, needed"},
        {"iccid", kInfoIccid, kIccidLen, kTextField, false, ""},
        {"ki", kInfoKi, kKeyLen, kBytesField, false, "secret"},
        {"opc", kInfoOpc, kKeyLen, kBytesField, false, "secret"},
        {"spn", kInfoSpn, kSpnLen, kTextField, false, "the provider's name"},
        {"profile", kInfoProfile, kProfileLen, kBytesField, false, ""},
        {"apn", kInfoApn, kApnLen, kTextField, true, ""},
        {"extension", kInfoExtension, kExtensionLen, kBytesField, true, ""},
};
const size_t kInfoFieldCount = sizeof(kInfoFields) / sizeof(kInfoFields[0]);

namespace {

// The record's version is the library's: the block's first four bytes.
const Field kRecordFields[] = {
        {"version", 0, 4, kNumberField, false, ""},
        {"imsi", kRecordImsi, kImsiLen, kTextField, false, ""},
        {"iccid", kRecordIccid, kIccidLen, kTextField, false, ""},
        {"spn", kRecordSpn, kSpnLen, kTextField, false, ""},
        {"active", kRecordActive, 4, kNumberField, false, ""},
        {"ops", kRecordOps, 4, kNumberField, false, ""},
        {"profile", kRecordProfile, kRecordProfileLen, kBytesField, false, ""},
        {"apn", kRecordApn, kRecordApnLen, kTextField, true, ""},
};

// Bytes in hex, 32 a line under the first; zeros at the end are counted, not shown.
void printBytes(const unsigned char* p, size_t size, int indent) {
    // Cuts off the zeros at the end only; zeros between other bytes are shown. For 16 bytes of
    // which the last 4 are zero, it prints 24 hex digits and " and 4 zero bytes".
    size_t used = size;
    while (used > 0 && p[used - 1] == 0) --used;
    if (used == 0) {
        printf("%zu zero bytes\n", size);
        return;
    }
    for (size_t i = 0; i < used; ++i) {
        if (i > 0 && i % 32 == 0) printf("\n%*s", indent, "");
        printf("%02x", p[i]);
    }
    if (used < size) printf(" and %zu zero bytes", size - used);
    putchar('\n');
}

}  // namespace

const Field* findInfoField(const std::string& name) {
    for (size_t i = 0; i < kInfoFieldCount; ++i) {
        if (name == kInfoFields[i].name) return &kInfoFields[i];
    }
    return NULL;
}

// Returns an empty string on success, else the reason for the message. |info| is changed only
// after the value has passed its checks, so a refused value leaves the old one in place.
std::string setField(const Field& field, const std::string& value, unsigned char* info) {
    unsigned char* const at = info + field.offset;
    const std::string tooLong = "more than " + std::to_string(field.size) + " bytes";
    switch (field.kind) {
        case kImsiField:
            if (!validImsi(value)) return "not 1 to 15 digits";
            break;
        case kTextField:
            // A text may fill the field to its last byte, which leaves no NUL after it; readers
            // need the field's size.
            if (value.size() > field.size) return tooLong;
            break;
        case kBytesField: {
            std::vector<unsigned char> bytes;
            const HexResult hex = parseHex(value, &bytes);
            if (hex != kHexOk) return hexError(hex);
            if (bytes.size() > field.size) return tooLong;
            // Cleared first, so that a shorter value leaves no tail of a longer one set before it.
            memset(at, 0, field.size);
            memcpy(at, bytes.data(), bytes.size());
            return std::string();
        }
        case kNumberField:
            return "not settable";
    }
    // The digits of an IMSI and plain text are both stored as they were typed.
    memset(at, 0, field.size);
    memcpy(at, value.data(), value.size());
    return std::string();
}

void printRecord(const unsigned char* record, uint32_t version) {
    const int width = 9;  // the longest name and two spaces
    for (const Field& f : kRecordFields) {
        // A version 1 record does not have these fields, so their offsets must not be read.
        if (f.laterVersions && version == 1) continue;
        const unsigned char* const at = record + f.offset;
        printf("  %-*s", width, f.name);
        switch (f.kind) {
            case kNumberField: {
                uint32_t v;
                // Copied out because the field's address need not be aligned for a uint32_t; the
                // bytes are taken in the host's order.
                memcpy(&v, at, sizeof(v));
                printf("%u\n", v);
                break;
            }
            case kBytesField:
                // The two spaces printed before the name and the 9 columns of the name make 11, so
                // further lines start under the first byte.
                printBytes(at, f.size, width + 2);
                break;
            case kImsiField:
            case kTextField:
                printf("%s\n", quoted(fieldText(at, f.size)).c_str());
                break;
        }
    }
}

}  // namespace cli
}  // namespace android
