#include "export/png/deflate_strips.hpp"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "export/png/huffman_deflate.hpp"

namespace png {

namespace {

// Owns one libdeflate handle; a copy would free it twice. c is null when the allocation failed.
struct Compressor {
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
    ~Compressor() { libdeflate_free_compressor(c); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    libdeflate_compressor* c;
};


// Strips of fewer rows than this cost more in restarted history than a core gains.
constexpr std::size_t min_strip_rows = 64;
// Nor of many more than this, however few cores: a strip's filtered rows (1 MB of a
// 1920-pixel frame) stay in the core's cache between filter and deflate, and a thread's
// buffer for them is a few pages the process touches once, not a frame's worth.
constexpr std::size_t max_strip_rows = 128;

}  // namespace

// The bytes are uninitialised and growing discards the old ones, so fill the buffer anew after
// each call.
std::uint8_t* Scratch::get(std::size_t size) {
    if (capacity_ < size) {
        buffer_.reset();
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        capacity_ = size;
    }
    return buffer_.get();
}

// Frees a buffer above kept_bytes, so one huge strip does not pin its memory in a thread for good.
// The pointer from get() must not be used afterwards.
void Scratch::done() noexcept {
    if (capacity_ > kept_bytes) {
        buffer_.reset();
        capacity_ = 0;
    }
}

Deflated deflate_rows(const std::uint8_t* rows, std::size_t size, int level, bool zlib) {
    // Each thread keeps its compressor of each level: making one touches megabytes of tables.
    thread_local std::array<std::unique_ptr<Compressor>, 13> compressors;
    // The level indexes the array directly, so this check must come first; slot 0 stays empty.
    if (level < 1 || level > 12) return {};
    auto& compressor = compressors[static_cast<std::size_t>(level)];
    if (!compressor) compressor = std::make_unique<Compressor>(level);
    // Dropping the empty holder lets a later call try the allocation again.
    if (compressor->c == nullptr) {
        compressor.reset();
        return {};
    }
    // The zlib bound also covers raw deflate, which lacks only the wrapper's header and checksum.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor->c, size);
    Deflated out{std::make_unique_for_overwrite<std::uint8_t[]>(bound)};
    out.size = zlib ? libdeflate_zlib_compress(compressor->c, rows, size, out.data.get(), bound)
                    : libdeflate_deflate_compress(compressor->c, rows, size, out.data.get(), bound);
    return out;
}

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
    // The init leaves the window's size unset: left to the stack's contents, it was now and
    // then a few kilobytes, and the same rows deflated to other bytes from run to run.
    stream.hist_bits = 0;  // the whole window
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

namespace {

// The distances the Huffman coder looks at for rows of `stride` bytes, those that lie in
// the window, nearest first: of matches as long, the nearer codes shorter.
class RowDistances {
public:
    RowDistances(std::size_t stride, const Repeats& repeats) noexcept {
        add(stride);
        for (const std::uint32_t d : repeats) add(d);
    }
    NearDistances get() const noexcept { return {distances_.data(), count_}; }

private:
    void add(std::size_t d) noexcept {
        if (d <= pixel_bytes || d > 32768) return;
        std::size_t at = count_++;
        for (; distances_[at - 1] > d; --at) distances_[at] = distances_[at - 1];
        distances_[at] = static_cast<std::uint32_t>(d);
    }
    std::array<std::uint32_t, 3 + max_repeats> distances_{1, pixel_bytes};
    std::size_t count_ = 2;
};

}  // namespace

Deflated near_match_rows(const std::uint8_t* rows, std::size_t size, std::size_t stride, bool last,
                         const Repeats& repeats) {
    Deflated out{std::make_unique_for_overwrite<std::uint8_t[]>(literals_deflate_bound(size))};
    out.size = near_match_deflate(rows, size, RowDistances(stride, repeats).get(), last, out.data.get());
    return out;
}

std::size_t near_match_size(const std::uint8_t* rows, std::size_t size, std::size_t stride, const Repeats& repeats) {
    return near_match_deflate_size(rows, size, RowDistances(stride, repeats).get(), true);
}

std::size_t strip_count(std::size_t strips, std::size_t rows) {
    if (strips == 0) {
        strips = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
        strips = std::min(strips, std::max<std::size_t>(1, rows / min_strip_rows));
        strips = std::max(strips, rows / max_strip_rows);
    }
    return std::clamp<std::size_t>(strips, 1, rows);
}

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
            part.stream = near_match_rows(filtered, filtered_bytes, row_bytes + 1, last, stage.repeats);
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

}  // namespace png
