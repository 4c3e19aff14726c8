/*
 * Maps one huge page too many and cuts off both ends, so unmap_huge needs only the pointer and the
 * same n.
 */
#include "buffer/huge_pages.hpp"

#include <sys/mman.h>

std::uint8_t* map_huge(std::size_t n) noexcept {
    const std::size_t size = round_up(n, huge_page);
    // One huge page more than needed, so that a boundary lies within its first one.
    void* p = mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = round_up(start, huge_page);
    if (aligned > start) munmap(p, aligned - start);
    // With n 2 MiB and start at 5 MiB, aligned is 6 MiB: 1 MiB goes in front and 1 MiB from 8 MiB
    // on.
    munmap(reinterpret_cast<void*>(aligned + size), huge_page - (aligned - start));
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<std::uint8_t*>(aligned);
}

void unmap_huge(std::uint8_t* p, std::size_t n) noexcept { munmap(p, round_up(n, huge_page)); }
