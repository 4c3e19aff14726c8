/*
 * Turns raw RGBA bytes into a complete PNG in memory and puts finished byte buffers on disk.
 * encode_frame_png checks the dimensions, brings the buffer to the exact length, settles the
 * filter choice and hands the frame to encode_rows, which also does the trial encodes behind that
 * choice. Encoding failures travel up as empty PngBytes, writing failures as a reason text. Each
 * encode has its own libspng context, so calls share no encoder state.
 */
#include "diagnostics/png_writer.hpp"

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "container/file.hpp"

namespace {

// Ties the encoder context to a scope, so each early return in encode_rows frees it. Copying is
// deleted because two owners would free the same context twice.
struct SpngContext {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    ~SpngContext() { spng_ctx_free(ctx); }
    SpngContext() = default;
    SpngContext(const SpngContext&) = delete;
    SpngContext& operator=(const SpngContext&) = delete;
};

// Encodes rows of RGBA pixels; empty on any failure.
PngBytes encode_rows(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba, int filters,
                     const PngSettings& settings) {
    SpngContext c;
    if (c.ctx == nullptr) return {};
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    // The first option that is refused ends the chain and gives an empty result. A negative
    // strategy is not passed on, which leaves libspng's own choice in place.
    if (spng_set_option(c.ctx, SPNG_ENCODE_TO_BUFFER, 1) != 0 || spng_set_ihdr(c.ctx, &ihdr) != 0 ||
        spng_set_option(c.ctx, SPNG_IMG_COMPRESSION_LEVEL, settings.compression_level) != 0 ||
        spng_set_option(c.ctx, SPNG_FILTER_CHOICE, filters) != 0 ||
        (settings.strategy >= 0 && spng_set_option(c.ctx, SPNG_IMG_COMPRESSION_STRATEGY, settings.strategy) != 0)) {
        return {};
    }
    // spng_encode_image takes a non-const pointer but only reads the image.
    void* image = const_cast<std::uint8_t*>(rgba.data());
    // SPNG_FMT_PNG means the input already has the layout the header declares, so rgba must hold
    // exactly width x height x 4 bytes. Finalizing writes the end chunk, without which the buffer
    // is no complete PNG.
    if (spng_encode_image(c.ctx, image, rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return {};
    std::size_t size = 0;
    int error = 0;
    void* png = spng_get_png_buffer(c.ctx, &size, &error);
    // The buffer comes from malloc and belongs to the caller once fetched, so it is freed here
    // too; free accepts null.
    if (png == nullptr || error != 0) {
        std::free(png);
        return {};
    }
    return PngBytes(png, size);
}

// Picks the filter plan by encoding a few stripes of rows both ways: four stripes of
// 16 rows spread over the frame, about 6% of a 1080-row frame for each try.
int choose_filters(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                   const PngSettings& settings) {
    constexpr std::uint32_t stripes = 4;
    constexpr std::uint32_t stripe_rows = 16;
    const std::size_t row_bytes = std::size_t{width} * 4;
    std::vector<std::uint8_t> sample;
    // Up to 128 rows the whole frame is the sample. Above that, the stripes cannot overlap or
    // start before row 0.
    if (height <= stripes * stripe_rows * 2) {
        sample.assign(rgba.begin(), rgba.end());
    } else {
        sample.reserve(row_bytes * stripes * stripe_rows);
        for (std::uint32_t s = 0; s < stripes; ++s) {
            // Centres each stripe in its quarter of the height: 1080 rows give centres 135, 405,
            // 675 and 945, so the stripes start at rows 127, 397, 667 and 937.
            const std::size_t first = std::size_t{height} * (2 * s + 1) / (2 * stripes) - stripe_rows / 2;
            const auto begin = rgba.begin() + static_cast<std::ptrdiff_t>(first * row_bytes);
            sample.insert(sample.end(), begin, begin + static_cast<std::ptrdiff_t>(stripe_rows * row_bytes));
        }
    }
    const auto rows = static_cast<std::uint32_t>(sample.size() / row_bytes);
    const PngBytes plain = encode_rows(width, rows, sample, SPNG_FILTER_CHOICE_NONE, settings);
    const PngBytes filtered = encode_rows(width, rows, sample, SPNG_FILTER_CHOICE_ALL, settings);
    // A tie goes to no filter. A failed trial loses to the other one; if both fail, the full
    // encode still runs and reports its own result.
    if (!plain.empty() && (filtered.empty() || plain.bytes().size() <= filtered.bytes().size())) {
        return SPNG_FILTER_CHOICE_NONE;
    }
    return SPNG_FILTER_CHOICE_ALL;
}

}  // namespace

PngBytes encode_frame_png(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> frame,
                          const PngSettings& settings) {
    // A PNG's sides are at most 2^31 - 1; with both sides within that limit the
    // product below is checked against size_t before it is computed.
    constexpr std::uint64_t max_side = std::numeric_limits<std::int32_t>::max();
    if (width == 0 || height == 0 || width > max_side || height > max_side) return {};
    // Dividing first keeps the test itself from overflowing; the zero check above makes the
    // division by height valid.
    if (width > std::numeric_limits<std::size_t>::max() / 4 / height) return {};
    const std::size_t frame_bytes = static_cast<std::size_t>(width * height * 4);
    // No larger than any frame the reader decodes, so a wrong size cannot make us allocate blindly.
    if (frame_bytes > max_frame_bytes) return {};

    // Declared outside the branch because frame may point into it until the encode ends. A 2 x 1
    // frame needs 8 bytes: given 5, it keeps those and gets 3 zeros; given 10, it loses the last
    // 2.
    std::vector<std::uint8_t> fitted;
    if (frame.size() != frame_bytes) {
        fitted.resize(frame_bytes);
        const std::size_t n = std::min(frame.size(), frame_bytes);
        if (n > 0) std::memcpy(fitted.data(), frame.data(), n);
        std::memset(fitted.data() + n, 0, frame_bytes - n);
        frame = fitted;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    const int filters = settings.filters >= 0 ? settings.filters : choose_filters(w, h, frame, settings);
    return encode_rows(w, h, frame, filters, settings);
}

std::string write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return std::strerror(errno);
    std::string problem;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) problem = std::strerror(errno);
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here first. An
    // earlier write error is kept, as it is the cause.
    if (std::fclose(f) != 0 && problem.empty()) problem = std::strerror(errno);
    if (!problem.empty()) std::remove(path.c_str());
    return problem;
}

bool write_frame_png(const std::string& path, std::uint64_t width, std::uint64_t height,
                     const std::vector<std::uint8_t>& frame) {
    const PngBytes png = encode_frame_png(width, height, frame);
    return !png.empty() && write_whole_file(path, png.bytes()).empty();
}
