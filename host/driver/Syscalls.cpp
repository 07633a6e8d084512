#include "Syscalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace android {
namespace host {

namespace {

class KernelSyscalls : public Syscalls {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        return ::ioctl(fd, request, arg);
    }
    void* mmap(size_t length, int prot, int flags, int fd) override {
        return ::mmap(NULL, length, prot, flags, fd, 0);
    }
    int munmap(void* addr, size_t length) override { return ::munmap(addr, length); }
    int close(int fd) override { return ::close(fd); }
};

}  // namespace

Syscalls& Syscalls::kernel() {
    static KernelSyscalls* sKernel = new KernelSyscalls;  // used by threads that outlive main()
    return *sKernel;
}

}  // namespace host
}  // namespace android
