#pragma once
// The inflated data of an SRAW frame: a header, then one block record per block of
// the grid in order. A record is a u32 length n > 0 and n bytes of run-length
// stream (the block's pixels), or a 0 and two u32, frames_back and block_index (a
// reference to a block of this frame, frames_back 0, or of an earlier stored frame).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "container/byte_reader.hpp"

// The inflated frame data (in this thread's inflate scratch, valid until the next
// inflate on this thread), its block size and where its records start.
struct SrawData {
    byte_span data;
    std::uint64_t block_size = 0;
    std::size_t records_at = 0;
};

// Inflates a frame's spans, at most `limit` bytes; nothing when the data is too
// short for its own header (a frame without pixels, and no message).
std::optional<SrawData> inflate_sraw(const std::vector<byte_span>& spans, std::size_t limit);

// One block record, as the walk over the records finds it.
struct Record {
    bool pixels = false;
    std::optional<byte_span> stream;  // pixel record: its run-length stream (none: runs past the end)
    std::uint32_t frames_back = 0;    // reference record
    std::uint32_t block_index = 0;
};

// Walks the block records: one per block of the grid in order, until fewer than 4
// bytes remain, a reference record is cut short, or a pixel record runs past the end.
class RecordWalk {
public:
    RecordWalk(byte_span data, std::size_t start) : data_(data), pos_(start) {}

    bool next(Record& record) {
        if (done_ || data_.size() - pos_ < 4) return false;
        const std::uint32_t n = load_u32_be(data_.data() + pos_);
        if (n > 0) {
            record.pixels = true;
            record.stream = sub_span(data_, pos_ + 4, n);
            // A length past the end of the data leaves nothing to read after it.
            if (!record.stream)
                done_ = true;
            else
                pos_ += 4 + std::size_t{n};
            return true;
        }
        if (data_.size() - pos_ < reference_record_bytes) return false;
        record.pixels = false;
        record.frames_back = load_u32_be(data_.data() + pos_ + 4);
        record.block_index = load_u32_be(data_.data() + pos_ + 8);
        pos_ += reference_record_bytes;
        return true;
    }

private:
    static constexpr std::size_t reference_record_bytes = 12;

    byte_span data_;
    std::size_t pos_;
    bool done_ = false;
};
