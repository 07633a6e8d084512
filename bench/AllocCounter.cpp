#include "AllocCounter.h"

#include <errno.h>
#include <stddef.h>

// glibc's own entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

namespace {

// Per thread, so that counting costs no shared cache line and a transaction run on one thread
// counts only its own work. Initial-exec TLS: reading it never allocates.
__thread uint64_t tAllocations __attribute__((tls_model("initial-exec"))) = 0;

}  // namespace

namespace android {
namespace bench {

uint64_t threadAllocations() {
    return tAllocations;
}

}  // namespace bench
}  // namespace android

extern "C" {

void* malloc(size_t size) {
    ++tAllocations;
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    ++tAllocations;
    return __libc_calloc(count, size);
}

// A realloc() that moves or grows a block is a new allocation as far as the cost goes.
void* realloc(void* ptr, size_t size) {
    if (size != 0) ++tAllocations;
    return __libc_realloc(ptr, size);
}

void free(void* ptr) {
    __libc_free(ptr);
}

void* memalign(size_t alignment, size_t size) {
    ++tAllocations;
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    ++tAllocations;
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    ++tAllocations;
    void* const p = __libc_memalign(alignment, size);
    if (p == NULL && size != 0) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
