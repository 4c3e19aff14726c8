#include "buffer/pixel_storage.hpp"

#include <sys/mman.h>

#include <cstring>
#include <new>

#include "base/limits.hpp"

namespace {

std::uint8_t* map_bytes(std::size_t n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // No MADV_HUGEPAGE: with the kernel's "madvise" defrag mode, a fresh huge page may cost a
    // direct compaction at the first write, which made caching a layer up to three times
    // slower in a new process; ordinary pages decode at a steady speed. Storage is fresh
    // per frame, so it would pay that again and again (the inflate scratch, made once per
    // thread and reused, asks for huge pages and pays it once).
    return static_cast<std::uint8_t*>(p);
}

}  // namespace

PixelStorage::PixelStorage(std::size_t n) : size_(n) {
    if (n >= map_threshold_bytes) {  // given back whole with the last frame that shows it
        data_ = map_bytes(n);
        mapped_ = true;
    } else {
        // Never empty, so that every storage has an address of its own.
        data_ = new std::uint8_t[n == 0 ? 1 : n];
    }
}

std::shared_ptr<PixelStorage> PixelStorage::zeros(std::size_t n) {
    auto storage = std::make_shared<PixelStorage>(n);
    // Fresh anonymous mappings read as zeros already.
    if (!storage->mapped_ && n > 0) std::memset(storage->data_, 0, n);
    return storage;
}

PixelStorage::~PixelStorage() {
    if (mapped_)
        munmap(data_, size_);
    else
        delete[] data_;
}
