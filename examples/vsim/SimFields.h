// The fields of the example service's SimInfo and SimRecord by name, for the commands that write
// and show them (info, add, get). Where each field lies is SimLayout.h's; this is how the command
// line names, reads and prints them.
#ifndef VSIM_CLI_SIM_FIELDS_H
#define VSIM_CLI_SIM_FIELDS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace android {
namespace cli {

enum FieldKind {
    kImsiField,    // 1 to 15 digits
    kTextField,    // ASCII, NUL-padded; a full field has no terminator
    kBytesField,   // opaque, in hex, zero-filled past what is given
    kNumberField,  // a 32-bit integer in the host's byte order
};

struct Field {
    const char* name;  // also the option that sets it in a SimInfo: --imsi
    size_t offset;
    size_t size;
    FieldKind kind;
    bool laterVersions;  // only versions 2 and 3 have it
    const char* about;   // for --help
};

// The fields of a SimInfo that a command line sets (all but version), and their number.
extern const Field kInfoFields[];
extern const size_t kInfoFieldCount;

// The SimInfo field named |name|, or NULL.
const Field* findInfoField(const std::string& name);

// Sets |field| of the SimInfo at |info| to |value|. Empty, or what is wrong with |value|.
std::string setField(const Field& field, const std::string& value, unsigned char* info);

// Prints every field of the SimRecord at |record| that its |version| has, one a line.
void printRecord(const unsigned char* record, uint32_t version);

}  // namespace cli
}  // namespace android

#endif  // VSIM_CLI_SIM_FIELDS_H
