#pragma once
// Memory let go and kept, within a bound, for the next request of the same size: its
// pages are in already, so the kernel need not fault and clear fresh ones. Frames of
// one size written one after the other, and the block pieces of frames decoded in turn,
// take and give back memory of a few sizes over and over. Thread-safe: memory is let go
// on whatever thread drops the last frame that shows it.

#include <cstddef>
#include <mutex>
#include <vector>

class SpareMemory {
public:
    // Gives memory back to the system (to whatever it came from).
    using Release = void (*)(void* p, std::size_t n) noexcept;

    SpareMemory(Release release, std::size_t limit) noexcept : release_(release), limit_(limit) {}
    SpareMemory(const SpareMemory&) = delete;
    SpareMemory& operator=(const SpareMemory&) = delete;

    // Keeps p (n bytes) when that stays within the limit; else gives it back.
    void give(void* p, std::size_t n) noexcept;
    // The piece of n bytes kept last, nullptr when none is.
    void* take(std::size_t n) noexcept;
    // A new limit; what is kept beyond it (all, at 0) is given back.
    void set_limit(std::size_t bytes) noexcept;

    std::size_t limit() const noexcept;
    std::size_t held() const noexcept;

private:
    struct Piece {
        void* p;
        std::size_t n;
    };
    const Release release_;
    mutable std::mutex mutex_;
    std::size_t limit_;
    std::size_t held_ = 0;
    std::vector<Piece> kept_;
};
