/*
 * Checks a picture's size and settings, filters and deflates its rows and wraps the resulting zlib
 * stream as a PNG. The two public encoders, one for bytes in memory and one for a row reader,
 * first pass picture_bytes and then meet in encode_rows behind a RowSource. There the plan's
 * deflater decides between strips and a single stream. Refused input and a failed deflate both
 * come back as an empty PngBytes.
 */
#include "export/png/png_writer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/limits.hpp"
#include "export/png/compression_plan.hpp"
#include "export/png/png_chunks.hpp"

namespace {

constexpr std::size_t pixel_bytes = png::pixel_bytes;

}  // namespace

std::optional<PngCompression> png_compression_named(std::string_view name) {
    if (name == "fast") return PngCompression::fast;
    if (name == "default") return PngCompression::standard;
    if (name == "small") return PngCompression::small;
    return std::nullopt;
}

namespace {

// The picture's bytes when its sides are ones a PNG and the reader allow.
std::optional<std::size_t> picture_bytes(std::uint64_t width, std::uint64_t height, const PngSettings& settings) {
    // A PNG's sides are at most 2^31 - 1.
    constexpr std::uint64_t max_side = std::numeric_limits<std::int32_t>::max();
    if (width == 0 || height == 0 || width > max_side || height > max_side) return std::nullopt;
    if (settings.compression_level < 0 || settings.compression_level > 12) return std::nullopt;
    // No larger than any frame the reader decodes, so a wrong size cannot make us allocate blindly.
    const std::optional<std::size_t> bytes = checked_frame_bytes(width, height);
    if (!bytes || *bytes > max_frame_bytes) return std::nullopt;
    return bytes;
}

// Callers must have passed picture_bytes first: only under its bound do the casts of both sides to
// 32 bits lose nothing.
PngBytes encode_rows(std::uint64_t width, std::uint64_t height, const png::RowSource& source, const PngSettings& settings) {
    const std::size_t row_bytes = source.row_bytes();
    const auto rows = static_cast<std::size_t>(height);
    const png::RowPlan plan = png::plan_rows(source, rows, settings);
    png::Deflated stream;
    if (plan.stage.deflater != png::Deflater::libdeflate) {
        stream = png::strip_stream(source, rows, plan.filters, plan.stage, png::strip_count(settings.strips, rows));
    } else {
        // Each row grows by its filter type byte: 1920 x 1080 RGBA needs 1080 * 7681 = 8295480
        // bytes.
        const std::size_t filtered_bytes = rows * (row_bytes + 1);
        // One scratch per thread keeps concurrent calls apart; filtered points into it, so done()
        // waits until deflate_rows has read the rows.
        thread_local png::Scratch held;
        std::uint8_t* const filtered = held.get(filtered_bytes);
        png::filter_rows(source, 0, rows, plan.filters, filtered);
        stream = png::deflate_rows(filtered, filtered_bytes, plan.stage.level);
        held.done();
    }
    // A zlib stream has a header and a checksum, so size 0 can only mean failure.
    if (stream.size == 0) return {};
    return PngBytes(png::png_file(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), stream.bytes()));
}

}  // namespace

PngBytes encode_frame_png(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> frame,
                          const PngSettings& settings) {
    const std::optional<std::size_t> frame_bytes = picture_bytes(width, height, settings);
    if (!frame_bytes) return {};
    std::vector<std::uint8_t> fitted;
    if (frame.size() != *frame_bytes) {
        fitted.resize(*frame_bytes);
        // For a 10 x 10 picture, 400 bytes, a frame of 390 gains 10 zeros and one of 500 loses its
        // last 100.
        const std::size_t n = std::min(frame.size(), *frame_bytes);
        if (n > 0) std::memcpy(fitted.data(), frame.data(), n);
        std::memset(fitted.data() + n, 0, *frame_bytes - n);
        frame = fitted;
    }
    return encode_rows(width, height, png::RowSource(frame, static_cast<std::size_t>(width) * pixel_bytes), settings);
}

PngBytes encode_rows_png(std::uint64_t width, std::uint64_t height, const PngRowReader& read_row,
                         const PngSettings& settings) {
    if (!picture_bytes(width, height, settings)) return {};
    // RowSource keeps the reader's address, not a copy, so read_row must stay alive until
    // encode_rows returns.
    return encode_rows(width, height, png::RowSource(read_row, static_cast<std::size_t>(width) * pixel_bytes), settings);
}
