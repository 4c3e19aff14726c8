#include "export/image/pixel_sums.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

void add_scalar(const std::uint8_t* p, std::uint64_t n, PixelSums& out) noexcept {
    for (std::uint64_t i = 0; i < n; ++i, p += 4) {
        const std::uint64_t a = p[3];
        out.sums[0] += a * p[0];
        out.sums[1] += a * p[1];
        out.sums[2] += a * p[2];
        out.sums[3] += a;
        out.peak = std::max(out.peak, p[3]);
    }
}

#if defined(__SSE2__)
// Sums in 32-bit lanes, added up in 64 bits before they could overflow: each lane takes
// every other pixel, at most 255 x 255 each, so 2^15 pixels stay below 2^32.
class Lanes {
public:
    static constexpr std::uint64_t capacity = std::uint64_t{1} << 15;

    // Adds n pixels (n a multiple of 4, at most room()), passing over 16 or 4 at once
    // whose alpha is all 0.
    void add(const std::uint8_t* p, std::uint64_t n) noexcept {
        std::uint64_t i = 0;
        for (; i + 16 <= n; i += 16) {
            __m128i px[4];
            for (int k = 0; k < 4; ++k) px[k] = load(p + (i + 4 * k) * 4);
            if (clear(_mm_or_si128(_mm_or_si128(px[0], px[1]), _mm_or_si128(px[2], px[3])))) continue;
            for (const __m128i four : px) add_four(four);
        }
        for (; i < n; i += 4) {
            const __m128i four = load(p + i * 4);
            if (!clear(four)) add_four(four);
        }
        held_ += n;
    }
    std::uint64_t room() const noexcept { return capacity - held_; }
    // Adds the lanes to `out` and empties them.
    void flush(PixelSums& out) noexcept {
        alignas(16) std::uint32_t lanes[2][4];
        alignas(16) std::uint8_t peaks[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), even_);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), odd_);
        _mm_store_si128(reinterpret_cast<__m128i*>(peaks), peak_);
        for (int c = 0; c < 4; ++c) out.sums[c] += std::uint64_t{lanes[0][c]} + lanes[1][c];
        // The highest of every byte: its alpha bytes hold the highest alpha.
        for (int k = 3; k < 16; k += 4) out.peak = std::max(out.peak, peaks[k]);
        *this = Lanes();
    }

private:
    static __m128i load(const std::uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    // Whether the alpha bytes of these pixels are all 0.
    static bool clear(__m128i pixels) noexcept {
        const __m128i alpha = _mm_and_si128(pixels, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(alpha, _mm_setzero_si128())) == 0xFFFF;
    }
    // Four pixels widened to 16 bits, each colour times its alpha (below 2^16) and the
    // alpha lane times 1, the products widened to 32 bits.
    void add_four(__m128i four) noexcept {
        const __m128i zero = _mm_setzero_si128();
        const __m128i colour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
        const __m128i one_alpha = _mm_set_epi16(1, 0, 0, 0, 1, 0, 0, 0);
        peak_ = _mm_max_epu8(peak_, four);
        for (const __m128i wide : {_mm_unpacklo_epi8(four, zero), _mm_unpackhi_epi8(four, zero)}) {
            const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(wide, 0xFF), 0xFF);
            const __m128i products = _mm_mullo_epi16(_mm_or_si128(_mm_and_si128(wide, colour), one_alpha), alpha);
            even_ = _mm_add_epi32(even_, _mm_unpacklo_epi16(products, zero));
            odd_ = _mm_add_epi32(odd_, _mm_unpackhi_epi16(products, zero));
        }
    }

    __m128i even_ = _mm_setzero_si128(), odd_ = _mm_setzero_si128(), peak_ = _mm_setzero_si128();
    std::uint64_t held_ = 0;
};

void add_row(const std::uint8_t* p, std::uint64_t n, Lanes& lanes, PixelSums& out) noexcept {
    while (n >= 4) {
        const std::uint64_t take = std::min(n, lanes.room()) & ~std::uint64_t{3};
        if (take == 0) {
            lanes.flush(out);
            continue;
        }
        lanes.add(p, take);
        p += take * 4;
        n -= take;
    }
    add_scalar(p, n, out);
}
#endif

}  // namespace

PixelSums sum_pixels(const std::uint8_t* p, std::size_t stride, std::uint64_t cols, std::uint64_t rows) noexcept {
    PixelSums out;
#if defined(__SSE2__)
    Lanes lanes;
    for (std::uint64_t r = 0; r < rows; ++r) add_row(p + r * stride, cols, lanes, out);
    lanes.flush(out);
#else
    for (std::uint64_t r = 0; r < rows; ++r) add_scalar(p + r * stride, cols, out);
#endif
    return out;
}

void prefetch_pixels(const std::uint8_t* p, std::size_t stride, std::uint64_t cols, std::uint64_t rows) noexcept {
    constexpr std::uint64_t line = 64, most_lines = 512;
    const std::uint64_t per_row = (cols * 4 + line - 1) / line;
    if (per_row == 0) return;
    rows = std::min(rows, most_lines / per_row);
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t k = 0; k < per_row; ++k) __builtin_prefetch(p + r * stride + k * line);
    }
}
