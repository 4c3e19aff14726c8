#include "buffer/pixel_storage.hpp"

#include <sys/mman.h>

#include <cstring>
#include <new>

#include "base/limits.hpp"

namespace {

std::uint8_t* map_bytes(std::size_t n, PixelFill fill) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Storage written whole asks for huge pages, as numpy does for its large arrays: a
    // fresh 1920 x 1080 frame then takes a dozen page faults instead of two thousand, and
    // filling it costs a third of the time (two fifths of a frame's decode and PNG encode at
    // `fast` went to faults). Storage written in parts stays on ordinary pages, so that
    // what is never written costs nothing; so do systems without huge pages.
#ifdef MADV_HUGEPAGE
    if (fill == PixelFill::whole) madvise(p, n, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(p);
}

}  // namespace

PixelStorage::PixelStorage(std::size_t n, PixelFill fill) : size_(n) {
    if (n >= map_threshold_bytes) {  // given back whole with the last frame that shows it
        data_ = map_bytes(n, fill);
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
