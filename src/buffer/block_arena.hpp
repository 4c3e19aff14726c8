#pragma once
// Storage for the blocks an SRAW frame decodes or assembles itself, taken in pieces
// so that addresses stay put. Pieces stay under the size that is mapped from the
// kernel; a piece the last frame showing it gave back waits, up to a bound for the
// whole process, for the next frame to take it: a fresh piece costs a page fault for
// each page its blocks are written to, and frames decoded one after the other (a
// chain decoded again, frames read past the budget) take and give back as many pieces.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/limits.hpp"
#include "buffer/pixel_storage.hpp"

class BlockArena {
public:
    // Bytes of given-back pieces kept for reuse, at most.
    static constexpr std::size_t max_spare_bytes = std::size_t{8} << 20;

    explicit BlockArena(std::size_t frame_bytes) : frame_bytes_(frame_bytes) {}

    std::uint8_t* take(std::size_t n) {
        if (pieces_.empty() || pieces_.back()->size() - used_ < n) {
            std::size_t piece =
                std::max({n, std::min(min_piece, frame_bytes_), std::min({taken_, frame_bytes_, max_piece})});
            pieces_.push_back(new_piece(piece));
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
    // Bytes of given-back pieces waiting to be taken again.
    static std::size_t spare_bytes();

private:
    // Smallest piece of block storage a frame takes at once, and the largest but for a
    // block larger still.
    static constexpr std::size_t min_piece = std::size_t{256} << 10;
    static constexpr std::size_t max_piece = map_threshold_bytes / 2;

    // A piece of n bytes (not initialised), given back to the spares when its last user
    // lets it go.
    static std::shared_ptr<PixelStorage> new_piece(std::size_t n);

    std::size_t frame_bytes_;
    std::size_t taken_ = 0;
    std::size_t used_ = 0;
    std::vector<std::shared_ptr<PixelStorage>> pieces_;
};
