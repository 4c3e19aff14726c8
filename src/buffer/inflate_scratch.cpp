/*
 * Holds one block, a heap array or, from map_threshold_bytes on, a mapping; mapped_ decides how it
 * is freed. Growth goes through replace(), which gives up the old block only once the new one
 * exists, so a failed call leaves the old one usable. Writers report how far they got through
 * note_written(), and trim() drops pages only up to that mark.
 */
#include "buffer/inflate_scratch.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/limits.hpp"
#include "buffer/huge_pages.hpp"

InflateScratch::~InflateScratch() { release(); }

void InflateScratch::release() noexcept {
    if (mapped_)
        munmap(data_, capacity_);
    else
        delete[] data_;
    data_ = nullptr;
    capacity_ = 0;
    written_ = 0;
    mapped_ = false;
}

bool InflateScratch::replace(std::size_t n, std::size_t keep) noexcept {
    // No more than either block holds, so the copies below stay in bounds.
    keep = std::min({keep, capacity_, n});
    if (n < map_threshold_bytes) {  // larger: a mapping in whole huge pages
        auto* p = new (std::nothrow) std::uint8_t[n];  // not zero-filled
        if (p == nullptr) return false;
        if (keep > 0) std::memcpy(p, data_, keep);
        release();
        data_ = p;
        capacity_ = n;
        // Counted as written in full: trim() gives back nothing of a heap block.
        written_ = n;
        return true;
    }
    if (n > SIZE_MAX - huge_page) return false;
    const std::size_t size = round_up(n, huge_page);
    void* p = MAP_FAILED;
    if (mapped_ && keep > 0) {
        // Moves the pages, copies nothing.
        p = mremap(data_, capacity_, size, MREMAP_MAYMOVE);
        // On success the old range is already gone, so this branch skips release(), and written_
        // still holds for the moved pages.
        if (p == MAP_FAILED) return false;
    } else {
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        if (keep > 0) std::memcpy(p, data_, keep);
        release();
        written_ = keep;
    }
    // Huge pages: made once per thread and reused, the scratch pays a first write's
    // clearing once.
    madvise(p, size, MADV_HUGEPAGE);
    data_ = static_cast<std::uint8_t*>(p);
    capacity_ = size;
    mapped_ = true;
    return true;
}

bool InflateScratch::try_reserve(std::size_t n) noexcept { return n <= capacity_ || replace(n, 0); }

void InflateScratch::reserve(std::size_t n) {
    if (!try_reserve(n)) throw std::bad_alloc();
}

void InflateScratch::grow(std::size_t n, std::size_t keep) {
    if (n > capacity_ && !replace(n, keep)) throw std::bad_alloc();
}

void InflateScratch::note_written(std::size_t n) noexcept { written_ = std::max(written_, std::min(n, capacity_)); }

void InflateScratch::trim(std::size_t keep_bytes) noexcept {
    if (!mapped_) return;
    // Whole huge pages, so a kept one is not split.
    const std::size_t from = std::min(round_up(std::min(keep_bytes, capacity_), huge_page), capacity_);
    const std::size_t to = std::min(round_up(written_, huge_page), capacity_);
    // With keep_bytes 3 MiB, written_ 5 MiB and capacity_ 8 MiB, from is 4 MiB and to is 6 MiB: 2
    // MiB are dropped.
    if (to > from) madvise(data_ + from, to - from, MADV_DONTNEED);
    written_ = std::min(written_, from);
}

InflateScratch& thread_scratch() {
    thread_local InflateScratch scratch;
    return scratch;
}

