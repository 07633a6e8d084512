/*
 * Gathers a file in 4096-byte steps at its own offset; a read error ends it like end of file.
 */
#include "Files.h"

#include <sys/types.h>
#include <unistd.h>

namespace android {
namespace test {

std::string contentsOf(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    off_t off = 0;
    while ((n = pread(fd, buf, sizeof(buf), off)) > 0) {
        s.append(buf, static_cast<size_t>(n));
        off += n;
    }
    return s;
}

}  // namespace test
}  // namespace android
