#pragma once
// The bounds the export side puts on what it makes. Each says why its value; the
// reader's own bounds are in base/limits.hpp. Includes nothing of projects, so the
// encoders may use it too.

#include <cstdint>

// A thumbnail's long side in pixels: by default, and the range allowed. Small enough
// cells still show a drawing; larger ones would make a sheet of a few columns.
inline constexpr std::uint32_t default_sheet_cell = 96;
inline constexpr std::uint32_t min_sheet_cell = 8;
inline constexpr std::uint32_t max_sheet_cell = 512;
// Bands wrap at this width.
inline constexpr std::uint32_t default_sheet_width = 4096;
// The cap on a sheet's pixels: 64 Mi pixels, 256 MiB of RGBA, 17 bands of 39 positions
// of 16 layers of 1080p at the default cell size. A sheet that would be larger shows
// the first positions (and layers) that fit and says at its foot what it leaves out.
inline constexpr std::uint64_t default_sheet_pixels = std::uint64_t{64} << 20;
// The smallest cap allowed: one band of one layer at the largest cell fits.
inline constexpr std::uint64_t min_sheet_pixels = std::uint64_t{1} << 22;
