#pragma once
// Storage for decoded pixels. Its bytes are not initialised: every decoder writes
// what it stores before anyone reads it. Large storage is mapped from the kernel,
// so pages that are never written cost no memory and a dropped frame's memory goes
// back to the system at once (but while a StorageReuse lives). Frames hold storage through
// shared pointers: a block shown by several frames is stored once and released
// with the last frame that shows it.

#include <cstddef>
#include <cstdint>
#include <memory>

// How storage is written: every byte, as one frame end to end (huge pages where the
// system has them), or in parts, some never (ordinary pages, free until written).
enum class PixelFill { in_parts, whole };

class PixelStorage {
public:
    // n bytes, not initialised.
    explicit PixelStorage(std::size_t n, PixelFill fill = PixelFill::in_parts);
    // n bytes, all zero (mapped zero pages for large sizes: free until written).
    static std::shared_ptr<PixelStorage> zeros(std::size_t n);
    ~PixelStorage();
    PixelStorage(const PixelStorage&) = delete;
    PixelStorage& operator=(const PixelStorage&) = delete;

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool contains(const std::uint8_t* p) const noexcept { return p >= data_ && p < data_ + size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    enum class Mapping : std::uint8_t { none, pages, huge };  // heap, ordinary pages, huge pages
    Mapping map_ = Mapping::none;
};

// While one lives, large storage written whole that is dropped is kept, up to `bytes` in
// all (the largest asked for by those alive), for the next storage of the same size,
// rather than given back to the system: a run that writes frame after frame of one size
// then fills pages it has touched before instead of fresh ones, which the kernel clears
// first. What is kept is given back when the last one goes.
class StorageReuse {
public:
    explicit StorageReuse(std::size_t bytes);
    ~StorageReuse();
    StorageReuse(const StorageReuse&) = delete;
    StorageReuse& operator=(const StorageReuse&) = delete;
};

using storage_ptr = std::shared_ptr<const PixelStorage>;
