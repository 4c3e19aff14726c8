#pragma once
// Inflating the zlib streams of a frame chunk payload.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "container/byte_reader.hpp"

// Reusable output storage for inflating: grows as needed, never shrinks below what
// was used, never zero-fills; one per thread (see thread_scratch()). Large
// capacities are anonymous mappings, so pages never written cost nothing.
class InflateScratch {
public:
    InflateScratch() noexcept = default;
    ~InflateScratch();
    InflateScratch(const InflateScratch&) = delete;
    InflateScratch& operator=(const InflateScratch&) = delete;

    std::uint8_t* data() noexcept { return data_; }
    std::size_t capacity() const noexcept { return capacity_; }
    // Makes room for at least n bytes; the contents need not survive. Throws
    // std::bad_alloc when the system refuses.
    void reserve(std::size_t n);
    // The same, reporting failure instead of throwing.
    bool try_reserve(std::size_t n) noexcept;
    // Makes room for at least n bytes, keeping the first `keep` bytes.
    void grow(std::size_t n, std::size_t keep);
    // Records that the first n bytes may have been written (what trim gives back).
    void note_written(std::size_t n) noexcept;
    // Bytes that may be resident: the most ever written since the last trim.
    std::size_t written() const noexcept { return written_; }
    // Gives the pages beyond keep_bytes back to the system; their contents are lost.
    void trim(std::size_t keep_bytes) noexcept;

private:
    bool replace(std::size_t n, std::size_t keep) noexcept;
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t written_ = 0;
    bool mapped_ = false;
};

// This thread's scratch, for inflate_spans callers.
InflateScratch& thread_scratch();

// Inflates like decompress_spans_zlib(spans, size_hint, max_output) but into the
// scratch; returns a view of the joined output, valid until the scratch is used
// again. A call that leaves more than 64 MiB beyond its output resident gives
// those pages back; a caller done with a large view may trim(0) itself.
byte_span inflate_spans(const std::vector<byte_span>& spans, std::size_t max_output, InflateScratch& scratch);
// inflate_spans calls made on this thread so far (frame data inflated; for tests).
std::uint64_t inflate_spans_calls() noexcept;

// Inflates one or more zlib streams that follow each other in the span and joins
// their output. An empty result means empty input or a failure; failures write
// "Failed to initialize inflate" or "Decompression error: <code>" to the
// diagnostic sink (standard error by default).
std::vector<std::uint8_t> decompress_span_zlib(const byte_span& compressed);
// The same, reserving room for size_hint output bytes up front (capped at 1 GiB;
// the hint changes no result), and stopping once max_output bytes are produced:
// the output is then cut there, so a few kilobytes of crafted data cannot make a
// frame decode ask for gigabytes.
std::vector<std::uint8_t> decompress_span_zlib(const byte_span& compressed, std::size_t size_hint,
                                               std::size_t max_output = SIZE_MAX);

// Inflates each span on its own and joins the results in order, as a frame's
// payload spans are stored; a span that fails to inflate adds nothing. The joined
// output is cut at max_output bytes.
std::vector<std::uint8_t> decompress_spans_zlib(const std::vector<byte_span>& spans, std::size_t size_hint = 0,
                                                std::size_t max_output = SIZE_MAX);

namespace detail {
// decompress_span_zlib handing zlib at most max_feed input bytes at a time: zlib
// counts input in 32 bits, so spans of 4 GiB and more go in pieces of UINT_MAX.
// Always the zlib path.
std::vector<std::uint8_t> decompress_span_zlib_fed(const byte_span& compressed, std::size_t size_hint,
                                                   std::size_t max_feed, std::size_t max_output = SIZE_MAX);
}  // namespace detail
