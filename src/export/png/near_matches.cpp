#include "export/png/near_matches.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace png::near {

namespace {

// The length of the match of p[i..] with the bytes `d` back, at most `most`.
inline std::size_t match_length(const std::uint8_t* p, std::size_t i, std::size_t d, std::size_t most) noexcept {
    std::size_t n = 0;
#if defined(__SSE2__)
    while (n + 16 <= most) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n - d));
        const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0xffffu;
        if (differ != 0) return n + static_cast<std::size_t>(std::countr_zero(differ));
        n += 16;
    }
#endif
    while (n + 8 <= most) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, p + i + n, 8);
        std::memcpy(&b, p + i + n - d, 8);
        if (a != b) return n + static_cast<std::size_t>(std::countr_zero(a ^ b)) / 8;
        n += 8;
    }
    while (n < most && p[i + n] == p[i + n - d]) ++n;
    return n;
}

// The longest match at p[at..] over the distances: (length, distance), length 0 when none.
std::pair<std::size_t, std::size_t> longest_match(const std::uint8_t* p, std::size_t at, std::size_t n,
                                                  NearDistances distances) noexcept {
    std::size_t best = 0;
    std::size_t best_distance = 0;
    const std::size_t most = std::min(max_match, n - at);
    for (const std::uint32_t d : distances) {
        if (d == 0 || d > at || d > window) continue;
        const std::size_t length = match_length(p, at, d, most);
        if (length > best) {
            best = length;
            best_distance = d;
            if (length == most) break;  // none longer: the nearest distance codes shortest
        }
    }
    return {best, best_distance};
}

}  // namespace

std::size_t collect(const std::uint8_t* p, std::size_t at, std::size_t n, NearDistances distances, Tokens& tokens) {
    tokens.matches.clear();
    const std::size_t start = at;
    std::size_t count = 0;
    constexpr std::size_t stride = 64 - min_match;
    bool whole = false;  // the last match was as long as a match can be
    while (at < n && count < block_tokens) {
        std::size_t next = at;  // where to look for a match
        // After a whole match (flat fills, empty rows) the next one most likely starts
        // right there: looked for at once.
        if (!whole && at + 64 <= n && at >= 1) {
            const std::uint64_t starts = match_starts(p, at, distances);
            if (starts == 0) {
                at += stride;
                count += stride;
                continue;
            }
            next = at + static_cast<std::size_t>(std::countr_zero(starts));
        }
        count += next - at;
        at = next;
        const auto [length, distance] = longest_match(p, at, n, distances);
        ++count;
        whole = length == max_match;
        if (length >= min_match) {
            tokens.matches.push_back({static_cast<std::uint32_t>(at - start), static_cast<std::uint16_t>(length),
                                      static_cast<std::uint16_t>(distance)});
            at += length;
        } else {
            ++at;
        }
    }
    tokens.bytes = at - start;
    return at;
}

}  // namespace png::near
