#include "tools/heap_reuse.hpp"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Allocations of this size or more are mapped on their own and given back when freed
// (a 4K frame's PNG of grain is about 14 MiB).
constexpr int own_mapping_bytes = 32 << 20;
// The free top of a heap is given back to the system beyond this.
constexpr int kept_top_bytes = 256 << 20;

}  // namespace

void keep_freed_heap_memory() noexcept {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, own_mapping_bytes);
    mallopt(M_TRIM_THRESHOLD, kept_top_bytes);
#endif
}
