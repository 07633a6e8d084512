// What a process holds, read from /proc: to check that a service let go of what a dead or
// misbehaving client made it take.
#ifndef VSIM_TESTING_PROCESS_STATS_H
#define VSIM_TESTING_PROCESS_STATS_H

#include <sys/types.h>

namespace android {
namespace test {

// The descriptors |pid| holds open; -1 when /proc/<pid>/fd cannot be read.
int openDescriptorCount(pid_t pid);

// Its resident memory (VmRSS) in KiB; -1 when it cannot be read.
long residentKb(pid_t pid);

// The part of it in its mappings of the file |path| (a binder device's receive buffer, whose
// pages the kernel puts there), in KiB; -1 when it cannot be read.
long mappedResidentKb(pid_t pid, const char* path);

}  // namespace test
}  // namespace android

#endif  // VSIM_TESTING_PROCESS_STATS_H
