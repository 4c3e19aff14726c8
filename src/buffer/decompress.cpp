#include "buffer/decompress.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "base/diagnostic_sink.hpp"
#include "base/limits.hpp"
#include "container/mapping_guard.hpp"

namespace {

constexpr std::size_t min_growth = std::size_t{1} << 16;

// Where the zlib path writes: size() bytes of room from base(), grown on demand.
struct VectorOut {
    std::vector<std::uint8_t>& v;
    std::uint8_t* base() noexcept { return v.data(); }
    std::size_t size() const noexcept { return v.size(); }
    void grow(std::size_t used, std::size_t max_output) {
        // Grow geometrically; within the reserved capacity this does not reallocate.
        std::size_t step = std::max(min_growth, used);
        if (v.capacity() > used) step = std::min(step, v.capacity() - used);
        v.resize(used + std::min(step, max_output - used));
    }
};

struct ScratchOut {
    InflateScratch& scratch;
    std::size_t origin;
    std::size_t room = 0;
    std::uint8_t* base() noexcept { return scratch.data() + origin; }
    std::size_t size() const noexcept { return room; }
    void grow(std::size_t used, std::size_t max_output) {
        const std::size_t have = scratch.capacity() - origin;
        if (have > used) {
            room = std::min(have, max_output);  // all the room already there
            return;
        }
        room = used + std::min(std::max(min_growth, used), max_output - used);
        scratch.grow(origin + room, origin + used);
    }
};

// Inflates the zlib streams of the span one after the other into out, at most
// max_output bytes. False on a failure (its message written); `used` is then
// meaningless.
template <typename Out>
bool zlib_inflate(const byte_span& compressed, std::size_t max_feed, std::size_t max_output, Out& out,
                  std::size_t& used) {
    used = 0;
    if (compressed.empty() || max_output == 0) return true;
    max_feed = std::clamp<std::size_t>(max_feed, 1, UINT_MAX);
    std::size_t read = 0;  // input bytes consumed by the finished streams

    // One zlib stream after the other until the span is used up.
    while (read < compressed.size()) {
        z_stream zs{};
        std::size_t fed = read;  // input handed to zlib so far
        if (inflateInit(&zs) != Z_OK) {
            diag_line(diag_stream::err, "Failed to initialize inflate");
            return false;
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
                return true;
            }
            if (used == out.size()) out.grow(used, max_output);
            const std::size_t room = std::min(out.size() - used, std::size_t{UINT_MAX});
            zs.next_out = out.base() + used;
            zs.avail_out = static_cast<uInt>(room);
            const uInt avail_before = zs.avail_in;
            ret = inflate(&zs, Z_NO_FLUSH);
            stream_in += avail_before - zs.avail_in;
            if (ret != Z_OK && ret != Z_STREAM_END) {
                // Frame data never uses a preset dictionary: such a header is corrupt data.
                if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
                inflateEnd(&zs);
                // Zeros where a file cut short lost its bytes are no damaged stream.
                mapping_guard::check_bytes_at(compressed.data());
                diag_line(diag_stream::err, "Decompression error: " + std::to_string(ret));
                return false;
            }
            used += room - zs.avail_out;
        } while (ret != Z_STREAM_END);
        inflateEnd(&zs);
        read += stream_in;
    }
    return true;
}

libdeflate_decompressor* thread_decompressor() noexcept {
    struct Owner {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Owner() { libdeflate_free_decompressor(d); }
    };
    thread_local Owner owner;
    return owner.d;
}

// libdeflate takes only streams that declare the 32 KiB window and no preset
// dictionary: zlib rejects distances beyond a smaller declared window, libdeflate
// does not, and every other header is zlib's to judge and report.
bool full_window_header(const byte_span& span, std::size_t at) noexcept {
    return span.size() - at >= 2 && span[at] == 0x78 && (span[at + 1] & 0x20) == 0;
}

// Inflates one span into the scratch from `origin`, at most `limit` bytes; returns
// the bytes produced (none on a failure, whose message is written). `fast`: the
// scratch already holds origin + limit bytes, so libdeflate may try first; any
// outcome but success redoes the whole span with zlib, which gives every cut,
// failure and message.
std::size_t inflate_span(const byte_span& span, std::size_t origin, std::size_t limit, InflateScratch& scratch,
                         bool fast) {
    if (span.empty() || limit == 0) return 0;
    libdeflate_decompressor* d = fast ? thread_decompressor() : nullptr;
    if (d != nullptr) {
        std::size_t used = 0;
        std::size_t read = 0;
        bool done = true;
        while (read < span.size()) {
            if (used == limit) break;  // cut at the limit, as zlib cuts
            if (!full_window_header(span, read)) {
                done = false;
                break;
            }
            std::size_t in = 0;
            std::size_t out = 0;
            const libdeflate_result r = libdeflate_zlib_decompress_ex(
                d, span.data() + read, span.size() - read, scratch.data() + origin + used, limit - used, &in, &out);
            if (r != LIBDEFLATE_SUCCESS) {
                scratch.note_written(origin + limit);
                done = false;
                break;
            }
            read += in;
            used += out;
        }
        scratch.note_written(origin + used);
        if (done) return used;
    }
    ScratchOut out{scratch, origin};
    std::size_t used = 0;
    const bool ok = zlib_inflate(span, UINT_MAX, limit, out, used);
    scratch.note_written(origin + out.size());
    return ok ? used : 0;
}

byte_span inflate_into(const byte_span* spans, std::size_t count, std::size_t max_output, InflateScratch& scratch) {
    // libdeflate needs the whole output buffer up front, so only with a bound
    // (untouched pages of the mapping cost nothing).
    const bool fast = max_output != SIZE_MAX && scratch.try_reserve(max_output);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count && total < max_output; ++i)
        total += inflate_span(spans[i], total, max_output - total, scratch, fast);
    // The spans of one payload lie in one file: its bytes were all there, or this throws.
    for (std::size_t i = 0; i < count; ++i) {
        if (spans[i].data() == nullptr) continue;
        mapping_guard::check_bytes_at(spans[i].data());
        break;
    }
    const std::size_t keep = std::max(total, scratch_resident_bytes);
    if (scratch.written() > keep) scratch.trim(keep);
    return {scratch.data(), total};
}

// The scratch behind the vector-returning calls, apart from thread_scratch() so
// they never overwrite a view a caller still holds.
InflateScratch& copy_scratch() {
    thread_local InflateScratch scratch;
    return scratch;
}

std::vector<std::uint8_t> copy_out(const byte_span* spans, std::size_t count, std::size_t max_output) {
    InflateScratch& scratch = copy_scratch();
    const byte_span out = inflate_into(spans, count, max_output, scratch);
    std::vector<std::uint8_t> result(out.begin(), out.end());
    if (scratch.written() > scratch_resident_bytes) scratch.trim(scratch_resident_bytes);
    return result;
}

}  // namespace

namespace {
thread_local std::uint64_t inflate_spans_count = 0;  // for tests, through inflate_spans_calls()
}  // namespace

std::uint64_t inflate_spans_calls() noexcept { return inflate_spans_count; }

byte_span inflate_spans(const std::vector<byte_span>& spans, std::size_t max_output, InflateScratch& scratch) {
    ++inflate_spans_count;
    return inflate_into(spans.data(), spans.size(), max_output, scratch);
}

std::vector<std::uint8_t> decompress_span_zlib(const byte_span& compressed) {
    return decompress_span_zlib(compressed, 0);
}

std::vector<std::uint8_t> decompress_span_zlib(const byte_span& compressed, std::size_t size_hint,
                                               std::size_t max_output) {
    if (max_output != SIZE_MAX) return copy_out(&compressed, 1, max_output);
    return detail::decompress_span_zlib_fed(compressed, size_hint, UINT_MAX, max_output);
}

std::vector<std::uint8_t> detail::decompress_span_zlib_fed(const byte_span& compressed, std::size_t size_hint,
                                                           std::size_t max_feed, std::size_t max_output) {
    std::vector<std::uint8_t> out;
    if (compressed.empty() || max_output == 0) return out;
    out.reserve(std::min({size_hint, max_inflate_reserve_bytes, max_output}));
    VectorOut sink{out};
    std::size_t used = 0;
    if (!zlib_inflate(compressed, max_feed, max_output, sink, used)) return {};
    mapping_guard::check_bytes_at(compressed.data());
    out.resize(used);
    return out;
}

std::vector<std::uint8_t> decompress_spans_zlib(const std::vector<byte_span>& spans, std::size_t size_hint,
                                                std::size_t max_output) {
    if (max_output != SIZE_MAX) return copy_out(spans.data(), spans.size(), max_output);
    // No bound: zlib alone, growing the output as it comes.
    std::vector<std::uint8_t> data;
    for (const byte_span& span : spans) {
        if (data.empty()) {
            data = detail::decompress_span_zlib_fed(span, size_hint, UINT_MAX);
        } else {
            const std::vector<std::uint8_t> part = detail::decompress_span_zlib_fed(span, 0, UINT_MAX);
            data.insert(data.end(), part.begin(), part.end());
        }
    }
    return data;
}
