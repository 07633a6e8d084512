// Files that a test hands to a process for its output, and what was written to them.
#ifndef VSIM_TESTING_FILES_H
#define VSIM_TESTING_FILES_H

#include <string>

namespace android {
namespace test {

// Everything written to |fd| so far, read from its start; the descriptor's offset is left alone,
// so a writer that shares it goes on where it was.
std::string contentsOf(int fd);

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_FILES_H
