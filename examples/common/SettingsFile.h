/*
 * A settings file of the example programs (vsim-service's grants, vsim-servicemanager's
 * policy): one entry per line, '#' starting a comment that runs to the end of its line, blank
 * lines skipped, lines read whole whatever their length.
 */
#ifndef VSIM_EXAMPLE_SETTINGS_FILE_H
#define VSIM_EXAMPLE_SETTINGS_FILE_H

#include <stdio.h>

#include <functional>
#include <string>

namespace android {
namespace example {

// Takes one entry, without its comment and the blanks around it; false, saying why in |why|,
// when it is not one.
typedef std::function<bool(const std::string& entry, std::string* why)> EntryReader;

// Reads every entry of |in| with |take|. Returns true, or false on the first entry it refuses or
// a read error, saying where and why in |why| ("NAME:LINE: ..."), |name| standing for the file.
bool readSettingsFile(FILE* in, const std::string& name, const EntryReader& take, std::string* why);

// readSettingsFile() on the file at |path|.
bool loadSettingsFile(const char* path, const EntryReader& take, std::string* why);

}  // namespace example
}  // namespace android

#endif  // VSIM_EXAMPLE_SETTINGS_FILE_H
