#pragma once
// Storage for the blocks an SRAW frame decodes or assembles itself, taken in pieces
// so that addresses stay put.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "buffer/pixel_storage.hpp"

class BlockArena {
public:
    explicit BlockArena(std::size_t frame_bytes) : frame_bytes_(frame_bytes) {}

    std::uint8_t* take(std::size_t n) {
        if (pieces_.empty() || pieces_.back()->size() - used_ < n) {
            std::size_t piece = std::max({n, std::min(min_piece, frame_bytes_), std::min(taken_, frame_bytes_)});
            pieces_.push_back(std::make_shared<PixelStorage>(piece));
            used_ = 0;
        }
        std::uint8_t* p = pieces_.back()->data() + used_;
        // Whole pixels keep every block address 4-aligned, so bit 0 of a cell is free.
        used_ += (n + 3) & ~std::size_t{3};
        taken_ += n;
        return p;
    }
    std::vector<storage_ptr> release() { return {pieces_.begin(), pieces_.end()}; }
    std::size_t held_bytes() const noexcept {
        std::size_t n = 0;
        for (const auto& piece : pieces_) n += piece->size();
        return n;
    }

private:
    // Smallest piece of block storage a frame takes at once.
    static constexpr std::size_t min_piece = std::size_t{256} << 10;

    std::size_t frame_bytes_;
    std::size_t taken_ = 0;
    std::size_t used_ = 0;
    std::vector<std::shared_ptr<PixelStorage>> pieces_;
};
