#pragma once
// Memory mapped from the kernel on huge pages: a fresh huge page costs one fault where
// ordinary pages cost one per 4 KiB, and the kernel clears it in one go.

#include <cstddef>
#include <cstdint>

#include "base/round_up.hpp"

inline constexpr std::size_t huge_page = std::size_t{2} << 20;

// n bytes (n at most SIZE_MAX - 2 huge pages), reading as zeros, in whole huge pages from
// a huge page boundary, advised to be backed by huge pages where the system has them;
// nullptr when the kernel refuses. Given back by unmap_huge(p, n).
std::uint8_t* map_huge(std::size_t n) noexcept;
void unmap_huge(std::uint8_t* p, std::size_t n) noexcept;
