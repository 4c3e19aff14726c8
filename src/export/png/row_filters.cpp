#include "export/png/row_filters.hpp"

#include <libdeflate.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace png {

namespace {

// PNG's filter types, the byte in front of every filtered row.
enum FilterType : std::uint8_t { filter_none = 0, filter_sub = 1, filter_up = 2, filter_average = 3, filter_paeth = 4 };

// A filtered byte's distance from zero read as a signed value: the usual measure of
// how well a filter suits a row, since small differences deflate best.
inline std::uint32_t magnitude(std::uint8_t v) noexcept { return v < 128 ? v : 256u - v; }

inline std::uint8_t paeth_predictor(int a, int b, int c) noexcept {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// Filters one row of n bytes (n a multiple of 4, at least 4) against the row above
// (zeros for the first row) and returns the sum of magnitudes of the result. Each loop
// is a plain pass over bytes, so that the compiler can vectorise it.
std::uint64_t filter_row(FilterType type, const std::uint8_t* row, const std::uint8_t* up, std::size_t n,
                         std::uint8_t* out) noexcept {
    std::uint64_t sum = 0;
    switch (type) {
        case filter_none:
            for (std::size_t i = 0; i < n; ++i) sum += magnitude(out[i] = row[i]);
            break;
        case filter_sub:
            for (std::size_t i = 0; i < pixel_bytes; ++i) sum += magnitude(out[i] = row[i]);
            for (std::size_t i = pixel_bytes; i < n; ++i) {
                sum += magnitude(out[i] = static_cast<std::uint8_t>(row[i] - row[i - pixel_bytes]));
            }
            break;
        case filter_up:
            for (std::size_t i = 0; i < n; ++i) sum += magnitude(out[i] = static_cast<std::uint8_t>(row[i] - up[i]));
            break;
        case filter_average:
            for (std::size_t i = 0; i < pixel_bytes; ++i) {
                sum += magnitude(out[i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1)));
            }
            for (std::size_t i = pixel_bytes; i < n; ++i) {
                const unsigned mean = (unsigned{row[i - pixel_bytes]} + up[i]) >> 1;
                sum += magnitude(out[i] = static_cast<std::uint8_t>(row[i] - mean));
            }
            break;
        case filter_paeth:
            for (std::size_t i = 0; i < pixel_bytes; ++i) {
                sum += magnitude(out[i] = static_cast<std::uint8_t>(row[i] - up[i]));  // predictor is b here
            }
            for (std::size_t i = pixel_bytes; i < n; ++i) {
                const std::uint8_t predicted = paeth_predictor(row[i - pixel_bytes], up[i], up[i - pixel_bytes]);
                sum += magnitude(out[i] = static_cast<std::uint8_t>(row[i] - predicted));
            }
            break;
    }
    return sum;
}

}  // namespace

void filter_rows(const RowSource& source, std::size_t first, std::size_t count, PngFilters filters,
                 std::uint8_t* out, std::uint32_t* adler) {
    const std::size_t row_bytes = source.row_bytes();
    auto done = [&](const std::uint8_t* row) {
        if (adler != nullptr) *adler = libdeflate_adler32(*adler, row, row_bytes + 1);
    };
    if (filters == PngFilters::none) {
        for (std::size_t y = first; y < first + count; ++y, out += row_bytes + 1) {
            out[0] = filter_none;
            source.copy(y, out + 1);
            done(out);
        }
        return;
    }
    const std::vector<std::uint8_t> zeros(first == 0 ? row_bytes : 0, 0);
    std::unique_ptr<std::uint8_t[]> trial;
    if (filters == PngFilters::adaptive) trial = std::make_unique_for_overwrite<std::uint8_t[]>(row_bytes);
    // A reader's rows alternate between two buffers, so the row above stays while the next is read.
    std::unique_ptr<std::uint8_t[]> held[2];
    if (source.copies()) {
        for (auto& buffer : held) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(row_bytes);
    }
    auto scratch = [&](std::size_t y) { return source.copies() ? held[y % 2].get() : nullptr; };
    const std::uint8_t* up = first == 0 ? zeros.data() : source.row(first - 1, scratch(first - 1));
    for (std::size_t y = first; y < first + count; ++y, out += row_bytes + 1) {
        const std::uint8_t* row = source.row(y, scratch(y));
        if (filters != PngFilters::adaptive) {
            const FilterType type = filters == PngFilters::sub     ? filter_sub
                                    : filters == PngFilters::up    ? filter_up
                                    : filters == PngFilters::paeth ? filter_paeth
                                                                   : filter_average;
            out[0] = type;
            filter_row(type, row, up, row_bytes, out + 1);
            done(out);
            up = row;
            continue;
        }
        // The row itself is the first candidate; a later filter replaces it only when
        // strictly smaller, so ties keep the simpler filter.
        std::uint64_t best = filter_row(filter_none, row, up, row_bytes, out + 1);
        out[0] = filter_none;
        for (const FilterType type : {filter_sub, filter_up, filter_average, filter_paeth}) {
            if (best == 0) break;
            const std::uint64_t sum = filter_row(type, row, up, row_bytes, trial.get());
            if (sum < best) {
                best = sum;
                out[0] = type;
                std::memcpy(out + 1, trial.get(), row_bytes);
            }
        }
        done(out);
        up = row;
    }
}


}  // namespace png
