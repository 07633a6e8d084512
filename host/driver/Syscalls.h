/*
 * Private to the stand-in: the system calls the driver's transport makes (open, ioctl, mmap), as
 * one narrow interface, so that a unit test can put a fake driver in the kernel's place
 * (tests/support/FakeDriver.h) and script what it answers. Each returns as the C library's call
 * does: -1 (MAP_FAILED for mmap) with errno set on failure.
 */
#ifndef ANDROID_HOST_DRIVER_SYSCALLS_H
#define ANDROID_HOST_DRIVER_SYSCALLS_H

#include <stddef.h>

namespace android {
namespace host {

class Syscalls {
public:
    // The kernel's own.
    static Syscalls& kernel();

    virtual ~Syscalls() {}
    virtual int open(const char* path, int flags) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* mmap(size_t length, int prot, int flags, int fd) = 0;
    virtual int munmap(void* addr, size_t length) = 0;
    virtual int close(int fd) = 0;
};

}  // namespace host
}  // namespace android

#endif  // ANDROID_HOST_DRIVER_SYSCALLS_H
