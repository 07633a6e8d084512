// Checks that a binder device can be used as the host stand-in uses it: open it, check the
// protocol version, set the pool's limit and map the receive buffer. Run on the kernel's driver
// (scripts/binder-vm.sh runs it in a virtual machine); exits 77 (skipped, for ctest) when there is
// no device, 1 when there is one that cannot be used.
#include <errno.h>
#include <fcntl.h>
#include <linux/android/binder.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

const int kSkipped = 77;
const size_t kMapSize = 1024 * 1024 - 8192;
const uint32_t kMaxThreads = 15;

int fail(const char* device, const char* what) {
    fprintf(stderr, "binder_probe: %s: %s: %s\n", device, what, strerror(errno));
    return 1;
}

}  // namespace

int main() {
    const char* device = getenv("VSIM_BINDER_DEVICE");
    if (device == nullptr || device[0] == '\0') device = "/dev/binder";
    const int fd = open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            printf("binder_probe: no %s: skipped\n", device);
            return kSkipped;
        }
        return fail(device, "open");
    }
    binder_version version = {};
    if (ioctl(fd, BINDER_VERSION, &version) < 0) return fail(device, "BINDER_VERSION");
    if (version.protocol_version != BINDER_CURRENT_PROTOCOL_VERSION) {
        fprintf(stderr, "binder_probe: %s: protocol %d, not %d\n", device,
                static_cast<int>(version.protocol_version), BINDER_CURRENT_PROTOCOL_VERSION);
        return 1;
    }
    uint32_t maxThreads = kMaxThreads;
    if (ioctl(fd, BINDER_SET_MAX_THREADS, &maxThreads) < 0) {
        return fail(device, "BINDER_SET_MAX_THREADS");
    }
    void* map = mmap(nullptr, kMapSize, PROT_READ, MAP_PRIVATE | MAP_NORESERVE, fd, 0);
    if (map == MAP_FAILED) return fail(device, "mmap");
    printf("binder_probe: %s: protocol %d, %u threads, %zu bytes mapped\n", device,
           static_cast<int>(version.protocol_version), maxThreads, kMapSize);
    munmap(map, kMapSize);
    close(fd);
    return 0;
}
