/*
 * Recycles storage pieces across frames and threads: new_piece takes a spare or allocates, and the
 * shared_ptr's deleter hands the piece back to a mutex-guarded list with a byte bound.
 */
#include "buffer/block_arena.hpp"

#include <algorithm>
#include <mutex>

namespace {

// Pieces given back, for any thread to take (frames may be let go on another thread).
struct Spares {
    std::mutex mutex;
    std::vector<PixelStorage*> pieces;
    std::size_t bytes = 0;
};

Spares& spares() {
    static Spares* s = new Spares;  // never destroyed: frames may outlive static destruction
    return *s;
}

void give_back(PixelStorage* piece) {
    Spares& s = spares();
    {
        std::lock_guard lock(s.mutex);
        if (s.bytes + piece->size() <= BlockArena::max_spare_bytes) {
            s.pieces.push_back(piece);
            s.bytes += piece->size();
            return;
        }
    }
    // Reached when the spares are full; the lock is released first, so freeing does not hold up
    // other threads.
    delete piece;
}

}  // namespace

std::size_t BlockArena::spare_bytes() {
    Spares& s = spares();
    std::lock_guard lock(s.mutex);
    return s.bytes;
}

std::shared_ptr<PixelStorage> BlockArena::new_piece(std::size_t n) {
    PixelStorage* piece = nullptr;
    if (n <= max_piece) {
        Spares& s = spares();
        std::lock_guard lock(s.mutex);
        // Only an exact size will do: the caller gets the n bytes it asked for, and the count
        // below drops by n.
        auto it = std::find_if(s.pieces.begin(), s.pieces.end(), [n](const PixelStorage* p) { return p->size() == n; });
        if (it != s.pieces.end()) {
            piece = *it;
            s.bytes -= n;
            *it = s.pieces.back();
            s.pieces.pop_back();
        }
    }
    if (piece == nullptr) {
        // Larger pieces never enter the spares: this pointer has the ordinary deleter, not
        // give_back.
        if (n > max_piece) return std::make_shared<PixelStorage>(n);
        piece = new PixelStorage(n);
    }
    return std::shared_ptr<PixelStorage>(piece, give_back);
}
