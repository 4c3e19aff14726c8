#include "buffer/pixel_storage.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "base/limits.hpp"
#include "buffer/huge_pages.hpp"
#include "buffer/spare_memory.hpp"

namespace {

std::uint8_t* map_bytes(std::size_t n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
}

// Storage written whole, dropped while a StorageReuse lives, for the next storage of its
// size, up to the largest bound of the scopes alive; given back when the last one goes.
class Recycled {
public:
    void open(std::size_t bytes) {
        const std::lock_guard lock(mutex_);
        ++scopes_;
        spares_.set_limit(std::max(spares_.limit(), bytes));
    }
    void close() {
        const std::lock_guard lock(mutex_);
        if (--scopes_ == 0) spares_.set_limit(0);
    }
    void give(std::uint8_t* p, std::size_t n) noexcept { spares_.give(p, n); }
    std::uint8_t* take(std::size_t n) noexcept { return static_cast<std::uint8_t*>(spares_.take(n)); }

private:
    static void release(void* p, std::size_t n) noexcept { unmap_huge(static_cast<std::uint8_t*>(p), n); }

    std::mutex mutex_;  // over scopes_ and the limit
    std::size_t scopes_ = 0;
    SpareMemory spares_{release, 0};
};

Recycled& recycled() {
    static Recycled* pool = new Recycled;  // never destroyed: frames may outlive static destruction
    return *pool;
}

}  // namespace

StorageReuse::StorageReuse(std::size_t bytes) { recycled().open(bytes); }

StorageReuse::~StorageReuse() { recycled().close(); }

PixelStorage::PixelStorage(std::size_t n, PixelFill fill) : size_(n) {
    if (n < map_threshold_bytes) {
        // Never empty, so that every storage has an address of its own.
        data_ = new std::uint8_t[n == 0 ? 1 : n];
        return;
    }
    // Mapped: given back whole with the last frame that shows it. Storage written whole
    // goes on huge pages, as numpy's large arrays do: a fresh 1920 x 1080 frame takes four
    // page faults instead of two thousand and fills in a third of the time (page faults
    // were two fifths of decoding a frame and encoding it at `fast`). Storage written in
    // parts stays on ordinary pages, so that what is never written costs nothing.
    map_ = fill == PixelFill::whole ? Mapping::huge : Mapping::pages;
    if (map_ == Mapping::pages) {
        data_ = map_bytes(n);
        return;
    }
    if (n > SIZE_MAX - 2 * huge_page) throw std::bad_alloc();
    data_ = recycled().take(n);
    if (data_ == nullptr) data_ = map_huge(n);
    if (data_ == nullptr) throw std::bad_alloc();
}

std::shared_ptr<PixelStorage> PixelStorage::zeros(std::size_t n) {
    auto storage = std::make_shared<PixelStorage>(n);
    // Fresh anonymous mappings read as zeros already.
    if (storage->map_ == Mapping::none && n > 0) std::memset(storage->data_, 0, n);
    return storage;
}

PixelStorage::~PixelStorage() {
    switch (map_) {
        case Mapping::none:
            delete[] data_;
            break;
        case Mapping::pages:
            munmap(data_, size_);
            break;
        case Mapping::huge:
            recycled().give(data_, size_);
            break;
    }
}
