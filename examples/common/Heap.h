/*
 * The heap of a long-running example program.
 */
#ifndef VSIM_EXAMPLE_HEAP_H
#define VSIM_EXAMPLE_HEAP_H

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

namespace android {
namespace example {

// One malloc arena for the whole process. glibc gives each thread that allocates a heap of its
// own, and what a flood of calls frees on fifteen Binder threads stays resident in their heaps,
// scattered between live blocks where malloc_trim() cannot give it back (2.4 MiB after a minute of
// refused calls, 1.6 MiB in one heap). glibc.malloc.arena_max in GLIBC_TUNABLES decides instead.
// Before any thread starts.
inline void useOneHeap() {
    const char* const tunables = getenv("GLIBC_TUNABLES");
    if (tunables != NULL && strstr(tunables, "glibc.malloc.arena_max") != NULL) return;
    mallopt(M_ARENA_MAX, 1);
}

}  // namespace example
}  // namespace android

#endif  // VSIM_EXAMPLE_HEAP_H
