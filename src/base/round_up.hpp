#pragma once
// Sizes rounded up to whole units: pages, vectors.

#include <cstddef>

// n rounded up to a multiple of `to` (to > 0, and n + to - 1 within size_t).
constexpr std::size_t round_up(std::size_t n, std::size_t to) noexcept { return (n + to - 1) / to * to; }
