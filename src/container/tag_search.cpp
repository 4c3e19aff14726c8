#include "container/tag_search.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "container/scan_watch.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct TagPair {
    std::uint8_t first[4];
    std::uint8_t second[4];
};

bool pair_at(const std::uint8_t* p, const TagPair& tags) noexcept {
    return std::memcmp(p, tags.first, 4) == 0 || std::memcmp(p, tags.second, 4) == 0;
}

#if defined(__SSE2__)
// Bit i set where tag t starts at p + i, for the 16 positions from p (19 bytes read).
unsigned starts_of(const std::uint8_t* p, const std::uint8_t (&t)[4]) noexcept {
    __m128i hit = _mm_set1_epi8(-1);
    for (int k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        hit = _mm_and_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(t[k]))));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first position in [from, to) where either tag starts with its 4 bytes inside
// the data (they may run past `to`), or `to`; to <= data.size().
std::size_t search_stretch(byte_span data, std::size_t from, std::size_t to, const TagPair& tags) noexcept {
    const std::uint8_t* d = data.data();
    std::size_t p = from;
#if defined(__SSE2__)
    const __m128i lead_first = _mm_set1_epi8(static_cast<char>(tags.first[0]));
    const __m128i lead_second = _mm_set1_epi8(static_cast<char>(tags.second[0]));
    // 16 positions at a time while the 4 bytes of each lie inside the data; most
    // blocks hold no first byte of either tag and cost one comparison.
    while (p < to && data.size() - p >= 16 + 3) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p));
        const __m128i leads = _mm_or_si128(_mm_cmpeq_epi8(block, lead_first), _mm_cmpeq_epi8(block, lead_second));
        if (_mm_movemask_epi8(leads) != 0) {
            const unsigned starts = starts_of(d + p, tags.first) | starts_of(d + p, tags.second);
            if (starts != 0) {
                const std::size_t at = p + static_cast<std::size_t>(std::countr_zero(starts));
                return at < to ? at : to;
            }
        }
        p += 16;
    }
#endif
    for (; p < to && data.size() - p >= 4; ++p) {
        if (pair_at(d + p, tags)) return p;
    }
    return to;
}

std::size_t search(byte_span data, std::size_t from, const TagPair& tags) {
    std::size_t p = from;
    while (p < data.size()) {
        const std::size_t to = data.size() - p > search_stretch_bytes ? p + search_stretch_bytes : data.size();
        const std::size_t found = search_stretch(data, p, to, tags);
        if (found < to || to == data.size()) return found;
        p = scan_checkpoint(data, from, to);
    }
    return data.size();
}

}  // namespace

std::size_t find_tag(byte_span data, std::size_t from, const char (&tag)[5]) {
    return find_either_tag(data, from, tag, tag);
}

std::size_t find_either_tag(byte_span data, std::size_t from, const char (&first)[5], const char (&second)[5]) {
    TagPair tags{};
    std::memcpy(tags.first, first, 4);
    std::memcpy(tags.second, second, 4);
    return search(data, from, tags);
}
