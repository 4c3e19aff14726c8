#pragma once
// Filtered rows deflated into one zlib stream: by libdeflate in one piece, or cut into
// strips deflated apart on several cores (by igzip or in Huffman codes) and joined.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "export/png/repeat_distance.hpp"
#include "export/png/row_filters.hpp"

namespace png {

// A deflated stream of filtered rows; size 0 on failure.
struct Deflated {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::span<const std::uint8_t> bytes() const noexcept { return {data.get(), size}; }
};

// How one filter plan's rows are deflated: by ISA-L's igzip, which can end a stream
// on a byte boundary without marking it final, so that strips deflated apart on several
// cores join into one stream; in Huffman codes with matches at a few fixed distances
// only (near_match_rows), which joins the same way and suits filtered grain, where
// searched short matches cost more than they save, and flat fills, whose runs it codes
// in half igzip's bytes; or by libdeflate, smaller for the same time at its low levels
// but always in one stream.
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
    // huffman: further distances its matches are looked for at, the rows' own repeats
    // (repeat_distance.hpp).
    Repeats repeats{};
};

// A buffer each thread keeps from frame to frame: a fresh 8 MB buffer a frame costs more
// in page faults than filtering it. Buffers beyond `kept_bytes` are given back after use.
class Scratch {
public:
    std::uint8_t* get(std::size_t size);
    void done() noexcept;

private:
    static constexpr std::size_t kept_bytes = std::size_t{64} << 20;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
};

// A zlib stream of the rows (or with !zlib a raw deflate stream that ends the data) by
// libdeflate at `level`, 1 to 12.
Deflated deflate_rows(const std::uint8_t* rows, std::size_t size, int level, bool zlib = true);

// A raw deflate stream of `size` bytes at `rows` by igzip at `level`, 1 to 3; with
// `last` it ends the data, else it ends aligned on a byte so that another follows.
Deflated igzip_deflate(const std::uint8_t* rows, std::size_t size, int level, bool last);

// A raw deflate stream of `size` bytes of filtered rows of `stride` bytes at `rows`, in
// Huffman codes with matches one byte, one pixel and one row back, and at the repeats
// (huffman_deflate.hpp); with `last` it ends the data, else it ends aligned on a byte.
Deflated near_match_rows(const std::uint8_t* rows, std::size_t size, std::size_t stride, bool last,
                         const Repeats& repeats = {});

// The bytes of near_match_rows' stream that ends the data, found without writing it.
std::size_t near_match_size(const std::uint8_t* rows, std::size_t size, std::size_t stride, const Repeats& repeats = {});

// The strips a frame of `rows` rows is cut into: `strips`, or with 0 one per core of
// the calling thread's task arena, each of at least 64 rows, and as many more as keep
// each within about 128 rows.
std::size_t strip_count(std::size_t strips, std::size_t rows);

// The filtered rows as one zlib stream: strips of rows filtered and deflated apart (on
// as many cores as the arena gives), then joined behind one zlib header, with the
// Adler-32 of all the filtered rows combined from the strips'. With a tail level the
// last rows go to libdeflate, the others into the strips.
Deflated strip_stream(const RowSource& frame, std::size_t rows, PngFilters filters, const DeflateStage& stage,
                      std::size_t strips);

}  // namespace png
