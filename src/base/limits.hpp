#pragma once
// The bounds the reader puts on what a file can make it do. A few bytes of a crafted
// file can claim any size; these keep memory and work in proportion to real content.

#include <cstddef>
#include <cstdint>
#include <optional>

// The largest decoded frame, width x height x 4 bytes: 1 GiB holds 16384 x 16384 RGBA,
// far beyond any project, and a frame larger than that cannot be handed to Python whole.
inline constexpr std::size_t max_frame_bytes = std::size_t{1} << 30;

// What inflating one frame's payload may produce, as a multiple of the frame's bytes,
// plus slack for the headers before the pixels. A DBOD stream stores at most about 4
// bytes per pixel (a literal packet holds 128 pixels in 513 bytes), so twice the frame
// is ample.
inline constexpr std::size_t dbod_inflate_factor = 2;
// SRAW block records cost a few bytes each beyond their pixels; at worst (blocks of one
// pixel, each with its length) about twice the frame, so three times is ample.
inline constexpr std::size_t sraw_inflate_factor = 3;
inline constexpr std::size_t inflate_slack_bytes = std::size_t{1} << 20;

// What reading on demand keeps decoded per file unless the caller says otherwise: a
// few dozen 1080p frames, enough for the key and previous frames of many layers at once.
inline constexpr std::size_t default_cache_bytes = std::size_t{512} << 20;

// What frames halfway decoded on demand may hold while the frames they reference are
// decoded first (or the cache budget, when larger): a few 4K frames' blocks, so long
// reference chains finish with one inflate each; past it a frame is inflated again.
inline constexpr std::size_t default_waiting_bytes = std::size_t{256} << 20;

// Pixel storage and inflate scratch from this size on are anonymous mappings rather
// than heap blocks, so that their pages go back to the system whole when released;
// smaller ones are not worth a system call each.
inline constexpr std::size_t map_threshold_bytes = std::size_t{1} << 20;

// What an inflate reserves up front at most, whatever size the caller expects: the
// size often comes from the file, and the output grows past this on real content only.
inline constexpr std::size_t max_inflate_reserve_bytes = std::size_t{1} << 30;

// What a thread's inflate scratch keeps resident beyond its last output: a few frames
// of ordinary size stay mapped in, the pages of one huge frame go back.
inline constexpr std::size_t scratch_resident_bytes = std::size_t{64} << 20;

// Positions one exposure sheet covers at most: its CSV has a row per position, and a
// clip's marks can claim billions of them.
inline constexpr std::uint64_t max_sheet_positions = std::uint64_t{1} << 20;

// width x height x bytes_per_pixel, or nothing when that does not fit in a size_t: the
// one place an image's size from the file is computed. Callers compare it with
// max_frame_bytes where they must.
constexpr std::optional<std::size_t> checked_image_bytes(std::uint64_t width, std::uint64_t height,
                                                         std::uint64_t bytes_per_pixel) noexcept {
    std::size_t pixels = 0;
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, bytes_per_pixel, &bytes))
        return std::nullopt;
    return bytes;
}

// An RGBA frame's bytes, width x height x 4.
constexpr std::optional<std::size_t> checked_frame_bytes(std::uint64_t width, std::uint64_t height) noexcept {
    return checked_image_bytes(width, height, 4);
}

// The bound on a frame's inflated payload: factor x the frame plus the slack, or SIZE_MAX
// when that overflows (the inflate then stops at the frame's real end instead).
constexpr std::size_t inflate_limit(std::size_t frame_bytes, std::size_t factor) noexcept {
    std::size_t limit = 0;
    if (__builtin_mul_overflow(frame_bytes, factor, &limit) || __builtin_add_overflow(limit, inflate_slack_bytes, &limit))
        return SIZE_MAX;
    return limit;
}
