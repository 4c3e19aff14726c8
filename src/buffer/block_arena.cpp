#include "buffer/block_arena.hpp"

#include "buffer/spare_memory.hpp"

namespace {

void release(void* piece, std::size_t) noexcept { delete static_cast<PixelStorage*>(piece); }

// Pieces given back, for any thread to take (frames may be let go on another thread);
// never destroyed, as frames may outlive static destruction.
SpareMemory& spares() {
    static SpareMemory* s = new SpareMemory(release, BlockArena::max_spare_bytes);
    return *s;
}

void give_back(PixelStorage* piece) { spares().give(piece, piece->size()); }

}  // namespace

std::size_t BlockArena::spare_bytes() { return spares().held(); }

std::shared_ptr<PixelStorage> BlockArena::new_piece(std::size_t n) {
    if (n > max_piece) return std::make_shared<PixelStorage>(n);
    auto* piece = static_cast<PixelStorage*>(spares().take(n));
    if (piece == nullptr) piece = new PixelStorage(n);
    return std::shared_ptr<PixelStorage>(piece, give_back);
}
