#include "buffer/buffer_sraw.hpp"

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "buffer/block_grid.hpp"
#include "buffer/decompress.hpp"
#include "buffer/run_stream.hpp"
#include "data/file_info.hpp"
#include "layer/layer.hpp"

namespace {

// Inflated SRAW frame data: 8 bytes, block size at 8, L at 12, 4 bytes, L bytes
// skipped, then the block records.
constexpr std::size_t header_bytes = 20;
constexpr std::size_t block_size_at = 8;
constexpr std::size_t skip_length_at = 12;
constexpr std::size_t reference_record_bytes = 12;

// Empties the block list however a decode ends, an exception included.
class InterimGuard {
public:
    explicit InterimGuard(Buffer_SRAW& buffer) : buffer_(buffer) {}
    ~InterimGuard() { buffer_.clear_interim_buffer(); }
    InterimGuard(const InterimGuard&) = delete;
    InterimGuard& operator=(const InterimGuard&) = delete;

private:
    Buffer_SRAW& buffer_;
};

// Copies the block's rows into the frame while the source holds a whole row;
// rows it lacks keep what the frame had, extra source bytes are ignored.
void paste(std::vector<std::uint8_t>& frame, std::uint64_t width, const BlockPlace& place,
           const std::vector<std::uint8_t>& pixels) noexcept {
    const std::size_t row_bytes = place.cols * 4;
    const std::size_t whole_rows = row_bytes == 0 ? 0 : pixels.size() / row_bytes;
    const std::size_t rows = std::min<std::size_t>(place.rows, whole_rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t offset = ((place.y0 + r) * width + place.x0) * 4;
        std::memcpy(frame.data() + offset, pixels.data() + r * row_bytes, row_bytes);
    }
}

}  // namespace

Buffer_SRAW::Buffer_SRAW(const FileInfo& info, const span_source& source, std::shared_ptr<Layer> layer,
                         const std::uint64_t& frame_position)
    : layer(layer), frame_position(frame_position) {
    width = info.width;
    height = info.height;
    channels = 4;
    kind = 3;
    this->source = source;
}

void Buffer_SRAW::clear_interim_buffer() noexcept {
    std::vector<SRAW_entry>().swap(interim_buffer);
}

void Buffer_SRAW::unroll_source_to_cache() {
    const auto* spans = std::get_if<std::vector<byte_span>>(&source);
    if (spans == nullptr) {
        std::cout << "Source incorrect" << '\n';
        return;
    }
    InterimGuard guard(*this);
    interim_buffer.clear();

    const std::optional<std::size_t> frame_bytes = frame_byte_count();
    if (!frame_bytes) throw std::length_error("SRAW frame size width x height x 4 does not fit in memory");

    // Block records take at most about 9 bytes per pixel (blocks of one pixel, each
    // with its length); a block shows at most block_size x block_size pixels.
    const std::vector<std::uint8_t> data = decompress_spans_zlib(*spans, *frame_bytes, inflate_limit(*frame_bytes, 3));
    const byte_span view(data);

    // A frame too short for its own header has no pixels.
    const auto skip = read_u32_be(view, skip_length_at);
    if (data.size() < header_bytes || !skip || *skip > data.size() - header_bytes) {
        cache.reset();
        return;
    }
    block_size = *read_u32_be(view, block_size_at);
    std::size_t block_bytes = 0;
    if (__builtin_mul_overflow(block_size, block_size, &block_bytes) ||
        __builtin_mul_overflow(block_bytes, std::size_t{4}, &block_bytes))
        block_bytes = SIZE_MAX;

    // Block records, one per block of the grid in order, until fewer than 4 bytes remain.
    std::size_t pos = header_bytes + *skip;
    while (data.size() - pos >= 4) {
        const std::uint32_t n = load_u32_be(data.data() + pos);
        if (n > 0) {
            const auto stream = sub_span(view, pos + 4, n);
            std::optional<std::vector<std::uint8_t>> pixels;
            // A record past the last block of the grid has no place to show its pixels;
            // it decodes to none, which keeps the pixels of one frame's blocks within
            // about one frame however many records a damaged frame holds.
            const bool in_grid = block_place(width, height, block_size, interim_buffer.size()).has_value();
            if (stream) pixels = decode_run_stream(*stream, 0, in_grid ? block_bytes : 0);
            if (pixels) {
                interim_buffer.emplace_back(std::move(*pixels));
            } else {
                interim_buffer.emplace_back(SRAW_block_s(SRAW_block_t::failed, 0, 0));
                std::cout << "FAILED" << '\n';
            }
            // A length past the end of the data leaves nothing to read after it.
            if (!stream) break;
            pos += 4 + std::size_t{n};
        } else {
            if (data.size() - pos < reference_record_bytes) break;
            const std::uint32_t frames_back = load_u32_be(data.data() + pos + 4);
            const std::uint32_t block_index = load_u32_be(data.data() + pos + 8);
            interim_buffer.emplace_back(SRAW_block_s(SRAW_block_t::reference, block_index, frames_back));
            pos += reference_record_bytes;
        }
    }

    // Pixels that no block covers stay opaque white.
    std::vector<std::uint8_t> frame(*frame_bytes, 0xFF);
    const std::size_t entries = interim_buffer.size();
    for (std::size_t f = 0; f < entries; ++f) {
        const std::optional<BlockPlace> place = block_place(width, height, block_size, f);
        SRAW_entry& entry = interim_buffer[f];

        if (const auto* pixels = std::get_if<std::vector<std::uint8_t>>(&entry)) {
            if (place) paste(frame, width, *place, *pixels);
            continue;
        }

        const SRAW_block_s block = std::get<SRAW_block_s>(entry);
        if (block.kind == SRAW_block_t::failed) {
            std::cout << "FAILED PARSE!" << '\n';
            cache.reset();
            return;
        }
        if (block.kind != SRAW_block_t::reference || block.block_index >= entries) continue;

        if (block.frames_back == 0) {
            // A block of this frame: only one that already holds pixels can be used.
            const auto* pixels = std::get_if<std::vector<std::uint8_t>>(&interim_buffer[block.block_index]);
            if (pixels == nullptr) {
                std::cout << "TIME TRAVEL FAILED!" << '\n';
            } else if (place) {
                paste(frame, width, *place, *pixels);
            }
            continue;
        }

        // A block of an earlier stored frame, counted back in frame_to_buffer.
        const std::shared_ptr<Layer> owner = layer.lock();
        if (!owner) continue;
        if (block.frames_back > frame_position)
            throw std::out_of_range("SRAW block reference reaches before the first stored frame of the layer");
        const std::size_t content_index = owner->frame_to_buffer.at(frame_position - block.frames_back);
        const std::unique_ptr<frame_entry>& target = owner->contents.at(content_index);
        if (!target) continue;

        std::vector<std::uint8_t> sample;
        if (const auto* dbod = std::get_if<Buffer_DBOD>(target.get()))
            sample = dbod->sample_block(block.block_index, block_size);
        else if (const auto* sraw = std::get_if<Buffer_SRAW>(target.get()))
            sample = sraw->sample_block(block.block_index, block_size);
        else
            continue;
        if (place) paste(frame, width, *place, sample);
        // Later references to this block within the frame find these pixels.
        entry = std::move(sample);
    }

    cache = std::move(frame);
}

std::vector<std::uint8_t> Buffer_SRAW::get_framebuffer() { return decoded_framebuffer(); }
