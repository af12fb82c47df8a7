#include "utils/bigarray.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace bigarray {

namespace {

// Below this, the heap's own blocks (made once and reused).
constexpr size_t kLarge = size_t(256) << 10;
constexpr size_t kHugePage = size_t(2) << 20;

// Under the address sanitizer the heap's blocks, which it watches.
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
#define BIGARRAY_MAPPED 1
constexpr bool kMapped = true;
#else
constexpr bool kMapped = false;
#endif

} // namespace

void *allocate(size_t bytes)
{
    if (bytes == 0) return nullptr;
    if (!kMapped || bytes < kLarge) {
        void *p = std::malloc(bytes);
        if (!p) throw std::bad_alloc();
        return p;
    }
#if defined(BIGARRAY_MAPPED)
    // Whole 2 MB pages on a 2 MB boundary: more is mapped, the ends cut off.
    const size_t size = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void *raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t from = uintptr_t(raw), at = (from + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (at > from) munmap(raw, at - from);
    if (at + size < from + size + kHugePage) munmap(reinterpret_cast<void *>(at + size), from + kHugePage - at);
    madvise(reinterpret_cast<void *>(at), size, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(at);
#else
    return nullptr;
#endif
}

void release(void *p, size_t bytes)
{
    if (!p) return;
    if (!kMapped || bytes < kLarge) {
        std::free(p);
        return;
    }
#if defined(BIGARRAY_MAPPED)
    munmap(p, (bytes + kHugePage - 1) & ~(kHugePage - 1));
#endif
}

} // namespace bigarray
