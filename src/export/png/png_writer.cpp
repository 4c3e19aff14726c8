#include "export/png/png_writer.hpp"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "base/limits.hpp"
#include "export/png/huffman_deflate.hpp"

namespace {

constexpr std::size_t pixel_bytes = 4;  // RGBA, 8 bits a channel: filters look one pixel back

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

// The rows of the picture being encoded: one run of bytes, or a reader that copies a
// row out of wherever the picture keeps it (a frame made of blocks).
class RowSource {
public:
    RowSource(std::span<const std::uint8_t> bytes, std::size_t row_bytes) : bytes_(bytes), row_bytes_(row_bytes) {}
    RowSource(const PngRowReader& reader, std::size_t row_bytes) : reader_(&reader), row_bytes_(row_bytes) {}

    std::size_t row_bytes() const noexcept { return row_bytes_; }
    // Row y: where the bytes lie, or copied into scratch (row_bytes() of room).
    const std::uint8_t* row(std::size_t y, std::uint8_t* scratch) const {
        if (reader_ == nullptr) return bytes_.data() + y * row_bytes_;
        (*reader_)(y, scratch);
        return scratch;
    }
    void copy(std::size_t y, std::uint8_t* out) const {
        if (reader_ == nullptr) {
            std::memcpy(out, bytes_.data() + y * row_bytes_, row_bytes_);
        } else {
            (*reader_)(y, out);
        }
    }
    bool copies() const noexcept { return reader_ != nullptr; }

private:
    std::span<const std::uint8_t> bytes_;
    const PngRowReader* reader_ = nullptr;
    std::size_t row_bytes_;
};

// Filters rows [first, first + count) of a picture into out, each row led by its filter
// type byte. The first of them is filtered against the picture's row above it, so that
// a stripe filters exactly as it does within the whole picture. With `adler`, adds each
// filtered row to that Adler-32 as soon as it is written, while it is in cache.
void filter_rows(const RowSource& source, std::size_t first, std::size_t count, PngFilters filters,
                 std::uint8_t* out, std::uint32_t* adler = nullptr) {
    const std::size_t row_bytes = source.row_bytes();
    auto done = [&](const std::uint8_t* row) {
        if (adler != nullptr) *adler = isal_adler32(*adler, row, row_bytes + 1);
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
        if (filters == PngFilters::average) {
            out[0] = filter_average;
            filter_row(filter_average, row, up, row_bytes, out + 1);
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

struct Compressor {
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
    ~Compressor() { libdeflate_free_compressor(c); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    libdeflate_compressor* c;
};

// A deflated stream of filtered rows; size 0 on failure.
struct Deflated {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::span<const std::uint8_t> bytes() const noexcept { return {data.get(), size}; }
};

// A zlib stream of the rows, or a raw deflate stream that ends the data.
Deflated deflate_rows(const std::uint8_t* rows, std::size_t size, int level, bool zlib = true) {
    // Each thread keeps its compressor of each level: making one touches megabytes of tables.
    thread_local std::array<std::unique_ptr<Compressor>, 13> compressors;
    if (level < 1 || level > 12) return {};
    auto& compressor = compressors[static_cast<std::size_t>(level)];
    if (!compressor) compressor = std::make_unique<Compressor>(level);
    if (compressor->c == nullptr) {
        compressor.reset();
        return {};
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor->c, size);
    Deflated out{std::make_unique_for_overwrite<std::uint8_t[]>(bound)};
    out.size = zlib ? libdeflate_zlib_compress(compressor->c, rows, size, out.data.get(), bound)
                    : libdeflate_deflate_compress(compressor->c, rows, size, out.data.get(), bound);
    return out;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::array<std::uint8_t, 4> be{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), be.begin(), be.end());
}

// Appends a chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, libdeflate_crc32(0, out.data() + type_at, out.size() - type_at));
}

// IDAT chunks are cut at 1 MiB, well under the format's limit and easy on readers
// that hold a whole chunk.
constexpr std::size_t idat_chunk_bytes = std::size_t{1} << 20;

std::vector<std::uint8_t> png_file(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> stream) {
    std::vector<std::uint8_t> out;
    const std::size_t chunks = (stream.size() + idat_chunk_bytes - 1) / idat_chunk_bytes;
    out.reserve(8 + 25 + stream.size() + 12 * chunks + 12);
    constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), signature.begin(), signature.end());

    std::vector<std::uint8_t> header;
    put_u32(header, width);
    put_u32(header, height);
    // 8 bits a channel, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    put_chunk(out, "IHDR", header);
    for (std::size_t at = 0; at < stream.size(); at += idat_chunk_bytes) {
        put_chunk(out, "IDAT", stream.subspan(at, std::min(idat_chunk_bytes, stream.size() - at)));
    }
    put_chunk(out, "IEND", {});
    return out;
}

// How one filter plan's rows are deflated: by ISA-L's igzip, which can end a stream
// on a byte boundary without marking it final, so that strips deflated apart on several
// cores join into one stream; in Huffman codes only (no matching, huffman_deflate.hpp),
// which joins the same way and suits filtered grain, where short matches cost more
// than they save; or by libdeflate, smaller for the same time at its low levels but
// always in one stream.
enum class Deflater : std::uint8_t { igzip, huffman, libdeflate };

struct DeflateStage {
    Deflater deflater;
    int level;  // igzip's or libdeflate's; unused by huffman
    // igzip and huffman: a libdeflate level for the frame's last rows, tail_eighths
    // eighths of them (none when 0). igzip's output is a fifth larger than libdeflate's
    // on line art for a third of the time; libdeflate's stream can only come last, as
    // it always ends the data.
    int tail_level = 0;
    std::size_t tail_eighths = 0;
};

// Each compression's settings, in one place (figures in the header).
struct CompressionPlan {
    PngFilters grain;        // the filter plan `chosen` weighs against none
    DeflateStage unfiltered;  // line art: long runs of zeros and of one colour
    DeflateStage filtered;    // grain
};

CompressionPlan plan_for(PngCompression compression) {
    switch (compression) {
        case PngCompression::fast:
            return {PngFilters::average, {Deflater::igzip, 2}, {Deflater::huffman, 0}};
        case PngCompression::standard:
            return {PngFilters::average, {Deflater::igzip, 2, 2, 3}, {Deflater::huffman, 0}};
        case PngCompression::small:
            break;
    }
    return {PngFilters::adaptive, {Deflater::libdeflate, 6}, {Deflater::libdeflate, 10}};
}

DeflateStage stage_for(PngFilters filters, const PngSettings& settings) {
    if (settings.compression_level != 0) return {Deflater::libdeflate, settings.compression_level};
    const CompressionPlan plan = plan_for(settings.compression);
    return filters == PngFilters::none ? plan.unfiltered : plan.filtered;
}

// A buffer each thread keeps from frame to frame: a fresh 8 MB buffer a frame costs more
// in page faults than filtering it. Buffers beyond `kept_bytes` are given back after use.
class Scratch {
public:
    std::uint8_t* get(std::size_t size) {
        if (capacity_ < size) {
            buffer_.reset();
            buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            capacity_ = size;
        }
        return buffer_.get();
    }
    void done() noexcept {
        if (capacity_ > kept_bytes) {
            buffer_.reset();
            capacity_ = 0;
        }
    }

private:
    static constexpr std::size_t kept_bytes = std::size_t{64} << 20;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
};

// A raw deflate stream of `size` bytes at `rows`; the last strip's ends the data, the
// others end aligned on a byte so the next one follows. Size 0 on failure.
Deflated igzip_deflate(const std::uint8_t* rows, std::size_t size, int level, bool last) {
    if (size > std::numeric_limits<std::uint32_t>::max() / 2) return {};
    const std::size_t level_buf_bytes = level == 3   ? ISAL_DEF_LVL3_DEFAULT
                                        : level == 2 ? ISAL_DEF_LVL2_DEFAULT
                                                     : ISAL_DEF_LVL1_DEFAULT;
    thread_local Scratch level_buf_held;
    std::uint8_t* const level_buf = level_buf_held.get(level_buf_bytes);
    // Data that does not compress goes into stored blocks of at most 64 KiB, 5 bytes of header each.
    const std::size_t bound = size + size / 8192 + 1024;
    Deflated out{std::make_unique_for_overwrite<std::uint8_t[]>(bound)};
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.level = static_cast<std::uint32_t>(level);
    stream.level_buf = level_buf;
    stream.level_buf_size = static_cast<std::uint32_t>(level_buf_bytes);
    stream.gzip_flag = IGZIP_DEFLATE;
    stream.flush = last ? NO_FLUSH : FULL_FLUSH;
    stream.end_of_stream = last ? 1 : 0;
    stream.next_in = const_cast<std::uint8_t*>(rows);  // igzip's interface is not const; it only reads
    stream.avail_in = static_cast<std::uint32_t>(size);
    stream.next_out = out.data.get();
    stream.avail_out = static_cast<std::uint32_t>(bound);
    if (isal_deflate_stateless(&stream) != COMP_OK) return {};
    out.size = stream.total_out;
    return out;
}

// A raw deflate stream of `size` bytes at `rows` in Huffman codes only; the last
// strip's ends the data, the others end aligned on a byte.
Deflated huffman_deflate(const std::uint8_t* rows, std::size_t size, bool last) {
    Deflated out{std::make_unique_for_overwrite<std::uint8_t[]>(literals_deflate_bound(size))};
    out.size = literals_deflate(rows, size, last, out.data.get());
    return out;
}

// Picks the filter plan by filtering a few stripes of rows both ways and deflating
// them: four stripes of 16 rows spread over the frame, about 6% of a 1080-row frame.
// `small` weighs them at libdeflate level 6, the others with igzip (a tenth of the cost;
// on our frames the plans differ by 30% or more, which either sees).
PngFilters choose_filters(const RowSource& frame, std::size_t height, PngCompression compression) {
    const std::size_t row_bytes = frame.row_bytes();
    constexpr std::size_t stripes = 4;
    constexpr std::size_t stripe_rows = 16;
    const bool whole = height <= stripes * stripe_rows * 2;
    const std::size_t sample_rows = whole ? height : stripes * stripe_rows;
    const std::size_t sample_bytes = sample_rows * (row_bytes + 1);
    const auto sample = std::make_unique_for_overwrite<std::uint8_t[]>(sample_bytes);
    const PngFilters grain = plan_for(compression).grain;
    std::size_t sizes[2] = {};
    for (const PngFilters filters : {PngFilters::none, grain}) {
        if (whole) {
            filter_rows(frame, 0, height, filters, sample.get());
        } else {
            for (std::size_t s = 0; s < stripes; ++s) {
                const std::size_t first = height * (2 * s + 1) / (2 * stripes) - stripe_rows / 2;
                filter_rows(frame, first, stripe_rows, filters,
                            sample.get() + s * stripe_rows * (row_bytes + 1));
            }
        }
        const Deflated stream = compression == PngCompression::small
                                    ? deflate_rows(sample.get(), sample_bytes, 6)
                                    : igzip_deflate(sample.get(), sample_bytes, 1, true);
        sizes[filters != PngFilters::none] = stream.size == 0 ? std::numeric_limits<std::size_t>::max() : stream.size;
    }
    return sizes[0] <= sizes[1] ? PngFilters::none : grain;
}

// Strips of fewer rows than this cost more in restarted history than a core gains.
constexpr std::size_t min_strip_rows = 64;

std::size_t strip_count(const PngSettings& settings, std::size_t rows) {
    std::size_t strips = settings.strips;
    if (strips == 0) {
        strips = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
        strips = std::min(strips, std::max<std::size_t>(1, rows / min_strip_rows));
    }
    return std::clamp<std::size_t>(strips, 1, rows);
}

// The filtered rows as one zlib stream: strips of rows filtered and deflated apart (on
// as many cores as the arena gives), then joined behind one zlib header, with the
// Adler-32 of all the filtered rows combined from the strips'. With a tail level the
// last rows go to libdeflate, the others into the strips.
Deflated strip_stream(const RowSource& frame, std::size_t rows, PngFilters filters, const DeflateStage& stage,
                      std::size_t strips) {
    const std::size_t row_bytes = frame.row_bytes();
    struct Strip {
        std::size_t first = 0;
        std::size_t count = 0;
        Deflated stream;
        std::uint32_t adler = 1;
    };
    const std::size_t head_rows = rows - rows * stage.tail_eighths / 8;
    const std::size_t head_strips = head_rows == 0 ? 0 : std::min(strips, head_rows);
    std::vector<Strip> parts(head_strips + (head_rows < rows ? 1 : 0));
    for (std::size_t s = 0; s < head_strips; ++s) {
        parts[s].first = head_rows * s / head_strips;
        parts[s].count = head_rows * (s + 1) / head_strips - parts[s].first;
    }
    if (head_rows < rows) {
        parts.back().first = head_rows;
        parts.back().count = rows - head_rows;
    }
    auto run = [&](std::size_t s) {
        Strip& part = parts[s];
        const std::size_t filtered_bytes = part.count * (row_bytes + 1);
        thread_local Scratch held;
        std::uint8_t* const filtered = held.get(filtered_bytes);
        filter_rows(frame, part.first, part.count, filters, filtered, &part.adler);
        const bool last = s + 1 == parts.size();
        if (s >= head_strips) {
            part.stream = deflate_rows(filtered, filtered_bytes, stage.tail_level, false);
        } else if (stage.deflater == Deflater::huffman) {
            part.stream = huffman_deflate(filtered, filtered_bytes, last);
        } else {
            part.stream = igzip_deflate(filtered, filtered_bytes, stage.level, last);
        }
        held.done();
    };
    if (parts.size() == 1) {
        run(0);
    } else {
        tbb::parallel_for(std::size_t{0}, parts.size(), run);
    }

    std::size_t total = 2 + 4;
    for (const Strip& part : parts) {
        if (part.stream.size == 0) return {};
        total += part.stream.size;
    }
    Deflated out{std::make_unique_for_overwrite<std::uint8_t[]>(total)};
    std::uint8_t* at = out.data.get();
    // CMF 0x78: deflate with a 32 KiB window; FLG 0x01: the fastest level, and the check bits.
    *at++ = 0x78;
    *at++ = 0x01;
    std::uint32_t adler = parts[0].adler;
    for (std::size_t s = 0; s < parts.size(); ++s) {
        std::memcpy(at, parts[s].stream.data.get(), parts[s].stream.size);
        at += parts[s].stream.size;
        if (s > 0) {
            adler = adler32_combine(adler, parts[s].adler, static_cast<z_off_t>(parts[s].count * (row_bytes + 1)));
        }
    }
    for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(adler >> shift);
    out.size = total;
    return out;
}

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

PngBytes encode_rows(std::uint64_t width, std::uint64_t height, const RowSource& source, const PngSettings& settings) {
    const std::size_t row_bytes = source.row_bytes();
    const auto rows = static_cast<std::size_t>(height);
    const PngFilters filters = settings.filters == PngFilters::chosen
                                   ? choose_filters(source, rows, settings.compression)
                                   : settings.filters;

    const DeflateStage stage = stage_for(filters, settings);
    Deflated stream;
    if (stage.deflater != Deflater::libdeflate) {
        stream = strip_stream(source, rows, filters, stage, strip_count(settings, rows));
    } else {
        const std::size_t filtered_bytes = rows * (row_bytes + 1);
        thread_local Scratch held;
        std::uint8_t* const filtered = held.get(filtered_bytes);
        filter_rows(source, 0, rows, filters, filtered);
        stream = deflate_rows(filtered, filtered_bytes, stage.level);
        held.done();
    }
    if (stream.size == 0) return {};
    return PngBytes(png_file(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), stream.bytes()));
}

}  // namespace

PngBytes encode_frame_png(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> frame,
                          const PngSettings& settings) {
    const std::optional<std::size_t> frame_bytes = picture_bytes(width, height, settings);
    if (!frame_bytes) return {};
    std::vector<std::uint8_t> fitted;
    if (frame.size() != *frame_bytes) {
        fitted.resize(*frame_bytes);
        const std::size_t n = std::min(frame.size(), *frame_bytes);
        if (n > 0) std::memcpy(fitted.data(), frame.data(), n);
        std::memset(fitted.data() + n, 0, *frame_bytes - n);
        frame = fitted;
    }
    return encode_rows(width, height, RowSource(frame, static_cast<std::size_t>(width) * pixel_bytes), settings);
}

PngBytes encode_rows_png(std::uint64_t width, std::uint64_t height, const PngRowReader& read_row,
                         const PngSettings& settings) {
    if (!picture_bytes(width, height, settings)) return {};
    return encode_rows(width, height, RowSource(read_row, static_cast<std::size_t>(width) * pixel_bytes), settings);
}
