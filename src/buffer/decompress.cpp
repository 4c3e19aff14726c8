#include "buffer/decompress.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <iostream>

namespace {

constexpr std::size_t max_size_hint = std::size_t{1} << 30;
constexpr std::size_t min_growth = std::size_t{1} << 16;

}  // namespace

std::vector<std::uint8_t> decompress_span_zlib(const byte_span& compressed) {
    return decompress_span_zlib(compressed, 0);
}

std::vector<std::uint8_t> decompress_span_zlib(const byte_span& compressed, std::size_t size_hint,
                                               std::size_t max_output) {
    return detail::decompress_span_zlib_fed(compressed, size_hint, UINT_MAX, max_output);
}

std::vector<std::uint8_t> detail::decompress_span_zlib_fed(const byte_span& compressed, std::size_t size_hint,
                                                           std::size_t max_feed, std::size_t max_output) {
    if (compressed.empty() || max_output == 0) return {};
    max_feed = std::clamp<std::size_t>(max_feed, 1, UINT_MAX);

    std::vector<std::uint8_t> out;
    out.reserve(std::min({size_hint, max_size_hint, max_output}));
    std::size_t used = 0;
    std::size_t read = 0;  // input bytes consumed by the finished streams

    // One zlib stream after the other until the span is used up.
    while (read < compressed.size()) {
        z_stream zs{};
        std::size_t fed = read;  // input handed to zlib so far
        if (inflateInit(&zs) != Z_OK) {
            std::cerr << "Failed to initialize inflate" << '\n' << std::flush;
            return {};
        }
        std::size_t stream_in = 0;  // input consumed by this stream
        int ret = Z_OK;
        do {
            if (zs.avail_in == 0 && fed < compressed.size()) {
                const std::size_t piece = std::min(compressed.size() - fed, max_feed);
                zs.next_in = const_cast<Bytef*>(compressed.data() + fed);
                zs.avail_in = static_cast<uInt>(piece);
                fed += piece;
            }
            if (used == max_output) {
                // The limit is reached: the output is cut here.
                inflateEnd(&zs);
                return out;
            }
            if (used == out.size()) {
                // Grow geometrically; within the reserved capacity this does not reallocate.
                std::size_t grow = std::max(min_growth, used);
                if (out.capacity() > used) grow = std::min(grow, out.capacity() - used);
                out.resize(used + std::min(grow, max_output - used));
            }
            const std::size_t room = std::min(out.size() - used, std::size_t{UINT_MAX});
            zs.next_out = out.data() + used;
            zs.avail_out = static_cast<uInt>(room);
            const uInt avail_before = zs.avail_in;
            ret = inflate(&zs, Z_NO_FLUSH);
            stream_in += avail_before - zs.avail_in;
            if (ret != Z_OK && ret != Z_STREAM_END) {
                // Frame data never uses a preset dictionary: such a header is corrupt data.
                if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
                std::cerr << "Decompression error: " << ret << '\n' << std::flush;
                inflateEnd(&zs);
                return {};
            }
            used += room - zs.avail_out;
        } while (ret != Z_STREAM_END);
        inflateEnd(&zs);
        read += stream_in;
    }
    out.resize(used);
    return out;
}

std::vector<std::uint8_t> decompress_spans_zlib(const std::vector<byte_span>& spans, std::size_t size_hint,
                                                std::size_t max_output) {
    std::vector<std::uint8_t> data;
    for (const byte_span& span : spans) {
        if (data.size() >= max_output) break;
        if (data.empty()) {
            data = decompress_span_zlib(span, size_hint, max_output);
        } else {
            const std::vector<std::uint8_t> part = decompress_span_zlib(span, 0, max_output - data.size());
            data.insert(data.end(), part.begin(), part.end());
        }
    }
    return data;
}
