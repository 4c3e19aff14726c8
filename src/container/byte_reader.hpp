#pragma once
// Every read of the mapped project file goes through these helpers: they test
// that the bytes lie inside the data before touching them, so no scanner or
// decoder can read outside the mapping.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

using byte_span = std::span<const std::uint8_t>;

// Whether n bytes starting at offset lie inside the data.
constexpr bool has_bytes(byte_span data, std::size_t offset, std::size_t n) noexcept {
    return offset <= data.size() && n <= data.size() - offset;
}

// Big-endian u32 at offset, or nothing when the 4 bytes do not all lie inside the data.
inline std::optional<std::uint32_t> read_u32_be(byte_span data, std::size_t offset) noexcept {
    if (!has_bytes(data, offset, 4)) return std::nullopt;
    const std::uint8_t* p = data.data() + offset;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Big-endian u32 where the caller has already checked the bounds.
inline std::uint32_t load_u32_be(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Whether the 4-byte tag (or marker) stands at offset, all 4 bytes inside the data.
inline bool tag_at(byte_span data, std::size_t offset, const char (&tag)[5]) noexcept {
    return has_bytes(data, offset, 4) && std::memcmp(data.data() + offset, tag, 4) == 0;
}

// The n bytes at offset, or nothing when they run past the end of the data.
inline std::optional<byte_span> sub_span(byte_span data, std::size_t offset, std::size_t n) noexcept {
    if (!has_bytes(data, offset, n)) return std::nullopt;
    return data.subspan(offset, n);
}
