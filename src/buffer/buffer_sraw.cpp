#include "buffer/buffer_sraw.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/diagnostic_sink.hpp"
#include "base/limits.hpp"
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

// Blocks smaller than this are pasted into one flat frame: a cell per block would
// cost more than the block's own pixels.
constexpr std::uint64_t min_shared_block = 8;

// A frame that stores at least this share of its grid's blocks as pixels of its own is
// assembled flat, as a DBOD frame is: it is copied out in one piece, and it shares
// little with other frames anyway (at most a third more memory than its own blocks).
constexpr std::uint64_t flat_share_num = 3;
constexpr std::uint64_t flat_share_den = 4;
static_assert(flat_share_num < flat_share_den);

// Smallest piece of block storage a frame takes at once.
constexpr std::size_t min_arena_piece = std::size_t{256} << 10;

constexpr std::uint8_t fill_byte = 0xFF;

// What each block record turned out to be, for references to it within the frame.
enum class Entry : std::uint8_t { pixels, reference, sampled, failed };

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
    byte_span data_;
    std::size_t pos_;
    bool done_ = false;
};

// Storage for the blocks a frame decodes or assembles itself, taken in pieces so
// that addresses stay put.
class BlockArena {
public:
    explicit BlockArena(std::size_t frame_bytes) : frame_bytes_(frame_bytes) {}

    std::uint8_t* take(std::size_t n) {
        if (pieces_.empty() || pieces_.back()->size() - used_ < n) {
            std::size_t piece = std::max({n, std::min(min_arena_piece, frame_bytes_), std::min(taken_, frame_bytes_)});
            pieces_.push_back(std::make_shared<PixelStorage>(piece));
            used_ = 0;
        }
        std::uint8_t* p = pieces_.back()->data() + used_;
        // Whole pixels keep every block address 4-aligned, so bit 0 of a cell is free.
        used_ += (n + 3) & ~std::size_t{3};
        taken_ += n;
        return p;
    }
    std::vector<storage_ptr> release() { return {pieces_.begin(), pieces_.end()}; }
    std::size_t held_bytes() const noexcept {
        std::size_t n = 0;
        for (const auto& piece : pieces_) n += piece->size();
        return n;
    }

private:
    std::size_t frame_bytes_;
    std::size_t taken_ = 0;
    std::size_t used_ = 0;
    std::vector<std::shared_ptr<PixelStorage>> pieces_;
};

// Bytes of a block record that a paste reads: the record's pixels as decoded, one
// block row of the destination after the other.
struct RawBlock {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The frame being assembled: a grid of shared blocks, or for tiny or undefined
// grids and for frames mostly of their own blocks one flat frame of bytes. Each block
// of the grid is set at most once.
class SrawCanvas {
public:
    // `own_blocks`: the pixel records that lie in the grid.
    SrawCanvas(std::uint64_t width, std::uint64_t height, std::uint64_t block_size, std::size_t frame_bytes,
               std::uint64_t own_blocks)
        : width_(width), height_(height), block_size_(block_size), arena_(frame_bytes) {
        per_row_ = block_size == 0 ? 0 : width / block_size;
        if (per_row_ > 0 && height > 0) {
            blocks_ = per_row_ * ((height - 1) / block_size + 1);
            // Every place lies within the frame, so this is at most one frame.
            max_place_bytes_ = block_size * std::min(block_size, height) * 4;
        }
        flat_ = blocks_ == 0 || block_size < min_shared_block ||
                own_blocks >= blocks_ - blocks_ / flat_share_den * (flat_share_den - flat_share_num);
        if (flat_) {
            flat_storage_ = std::make_shared<PixelStorage>(frame_bytes);
            std::memset(flat_storage_->data(), fill_byte, frame_bytes);
        } else {
            cells_.assign(blocks_, 0);
        }
    }

    std::uint64_t blocks() const noexcept { return blocks_; }
    std::size_t max_place_bytes() const noexcept { return max_place_bytes_; }
    std::size_t held_bytes() const noexcept {
        return arena_.held_bytes() + (flat_storage_ ? flat_storage_->size() : 0) + cells_.size() * sizeof(block_cell);
    }

    // Pass over the records: the decoded pixels of in-grid pixel record `index`.
    void pixel_record(std::size_t index, byte_span stream, std::size_t size) {
        if (size == 0) {
            // Decoded to no pixels: pastes nothing, here or where it is referenced.
            odd_raw_.push_back({index, RawBlock{}});
            return;
        }
        const BlockPlace place = *block_place(width_, height_, block_size_, index);
        const std::size_t packed = place_bytes(place);
        if (flat_ && size == packed) {
            // The record is the block: decode it, then copy its rows into the frame.
            if (block_scratch_.size() < size) block_scratch_.resize(max_place_bytes_);
            decode_run_stream_into(stream, 0, max_place_bytes_, block_scratch_.data());
            put_rows(place, block_scratch_.data(), place.rows);
            return;
        }
        std::uint8_t* pixels = arena_.take(size);
        decode_run_stream_into(stream, 0, max_place_bytes_, pixels);
        if (size != packed) odd_raw_.push_back({index, RawBlock{pixels, size}});
        paste_raw(index, place, RawBlock{pixels, size}, true);
    }

    // A reference to block `block_index` of an earlier frame (nullptr: it has no pixels).
    void sampled(std::size_t index, const Frame* frame, std::uint64_t block_index) {
        // Past the grid it has no place, and nothing in the frame can paste it again.
        if (index >= blocks_) return;
        samples_.push_back({index, Sample{frame, block_index}});
        paste_sample(index, Sample{frame, block_index});
    }

    // A reference to block `source` of this frame, which holds pixels.
    void copy_entry(std::size_t index, std::size_t source) {
        if (source >= blocks_) return;  // a record past the grid decoded to no pixels
        const BlockPlace place = *block_place(width_, height_, block_size_, index);
        if (const Sample* s = find(samples_, source)) {
            paste_sample(index, *s, &place);
            return;
        }
        if (const RawBlock* raw = find(odd_raw_, source)) {
            paste_raw(index, place, *raw, true);
            return;
        }
        // A pixel record that is exactly its block.
        const BlockPlace from = *block_place(width_, height_, block_size_, source);
        if (!flat_ && from.rows == place.rows) {
            cells_[index] = cells_[source];
            return;
        }
        const std::vector<std::uint8_t> bytes = region(source, from);
        paste_raw(index, place, RawBlock{bytes.data(), bytes.size()}, false);
    }

    Frame finish(std::size_t frame_bytes) {
        if (flat_) return Frame(std::move(flat_storage_), frame_bytes);
        std::vector<storage_ptr> storages = arena_.release();
        storages.insert(storages.end(), kept_.begin(), kept_.end());
        return Frame(width_, height_, block_size_, fill_byte, std::move(cells_), std::move(storages));
    }

private:
    struct Sample {
        const Frame* frame;
        std::uint64_t block_index;
    };

    template <typename T>
    static const T* find(const std::vector<std::pair<std::size_t, T>>& list, std::size_t index) {
        auto it = std::lower_bound(list.begin(), list.end(), index,
                                   [](const auto& entry, std::size_t i) { return entry.first < i; });
        return it != list.end() && it->first == index ? &it->second : nullptr;
    }

    std::size_t place_bytes(const BlockPlace& place) const noexcept { return place.rows * place.cols * 4; }

    // Copies whole rows of the destination's width from the raw bytes; rows they lack
    // keep the fill, extra bytes are ignored.
    void paste_raw(std::size_t index, const BlockPlace& place, RawBlock raw, bool raw_is_stable) {
        const std::size_t row_bytes = place.cols * 4;
        const std::size_t rows = std::min<std::size_t>(place.rows, raw.size / row_bytes);
        if (flat_) {
            put_rows(place, raw.data, rows);
            return;
        }
        if (rows == 0) return;
        if (rows == place.rows && raw_is_stable) {
            cells_[index] = reinterpret_cast<block_cell>(raw.data);
            return;
        }
        std::uint8_t* block = arena_.take(place_bytes(place));
        std::memcpy(block, raw.data, rows * row_bytes);
        std::memset(block + rows * row_bytes, fill_byte, (place.rows - rows) * row_bytes);
        cells_[index] = reinterpret_cast<block_cell>(block);
    }

    // The sampled block reinterpreted in the destination's place (`place` given for a
    // reference within the frame, else the block's own place).
    void paste_sample(std::size_t index, const Sample& s, const BlockPlace* given = nullptr) {
        if (s.frame == nullptr) return;
        const BlockPlace place = given ? *given : *block_place(width_, height_, block_size_, index);
        const auto from = block_place(width_, height_, block_size_, s.block_index);
        if (!from) return;  // the sample is empty
        if (from->rows != place.rows) {
            const std::vector<std::uint8_t> bytes = s.frame->sample_block(width_, height_, s.block_index, block_size_);
            paste_raw(index, place, RawBlock{bytes.data(), bytes.size()}, false);
            return;
        }
        if (flat_) {
            for (std::uint64_t r = 0; r < place.rows; ++r)
                s.frame->read_row(width_, from->y0 + r, from->x0, from->cols, row_at(place, r));
            return;
        }
        if (s.frame->is_grid() && s.frame->block_size() == block_size_) {
            // The earlier frame shows this very block: share it.
            const block_cell cell = s.frame->cell(s.block_index);
            cells_[index] = cell;
            if (cell != 0) keep(*s.frame, cell_pixels(cell));
            return;
        }
        if (!s.frame->is_grid()) {
            const std::size_t first = (from->y0 * width_ + from->x0) * 4;
            const std::size_t last = ((from->y0 + from->rows - 1) * width_ + from->x0 + from->cols) * 4;
            if (last <= s.frame->size()) {
                // Inside the flat frame's data: point at it, rows a frame row apart.
                const std::uint8_t* p = s.frame->flat_data() + first;
                cells_[index] = reinterpret_cast<block_cell>(p) | strided_cell;
                keep(*s.frame, p);
                return;
            }
        }
        std::uint8_t* block = arena_.take(place_bytes(place));
        for (std::uint64_t r = 0; r < place.rows; ++r)
            s.frame->read_row(width_, from->y0 + r, from->x0, from->cols, block + r * place.cols * 4);
        cells_[index] = reinterpret_cast<block_cell>(block);
    }

    void keep(const Frame& frame, const std::uint8_t* p) {
        const storage_ptr* owner = frame.storage_of(p);
        if (owner == nullptr) return;
        if (kept_.empty() || kept_.back() != *owner) kept_.push_back(*owner);
    }

    std::uint8_t* row_at(const BlockPlace& place, std::uint64_t r) {
        return flat_storage_->data() + ((place.y0 + r) * width_ + place.x0) * 4;
    }

    void put_rows(const BlockPlace& place, const std::uint8_t* pixels, std::size_t rows) {
        const std::size_t row_bytes = place.cols * 4;
        for (std::size_t r = 0; r < rows; ++r) std::memcpy(row_at(place, r), pixels + r * row_bytes, row_bytes);
    }

    // The pixels at a place of this frame, packed.
    std::vector<std::uint8_t> region(std::size_t index, const BlockPlace& place) const {
        std::vector<std::uint8_t> out(place_bytes(place));
        const std::size_t row_bytes = place.cols * 4;
        for (std::uint64_t r = 0; r < place.rows; ++r) {
            const std::uint8_t* src = nullptr;
            if (flat_) {
                src = flat_storage_->data() + ((place.y0 + r) * width_ + place.x0) * 4;
            } else {
                const block_cell cell = cells_[index];
                const std::size_t stride = (cell & strided_cell) ? width_ * 4 : row_bytes;
                src = cell_pixels(cell) + r * stride;
            }
            std::memcpy(out.data() + r * row_bytes, src, row_bytes);
        }
        return out;
    }

    std::uint64_t width_;
    std::uint64_t height_;
    std::uint64_t block_size_;
    std::uint64_t per_row_ = 0;
    std::uint64_t blocks_ = 0;
    std::size_t max_place_bytes_ = 0;
    bool flat_ = true;
    std::shared_ptr<PixelStorage> flat_storage_;
    std::vector<std::uint8_t> block_scratch_;  // one decoded block on its way into a flat frame
    std::vector<block_cell> cells_;
    BlockArena arena_;
    std::vector<storage_ptr> kept_;
    std::vector<std::pair<std::size_t, RawBlock>> odd_raw_;  // pixel records not exactly their block
    std::vector<std::pair<std::size_t, Sample>> samples_;    // resolved references to earlier frames
};

}  // namespace

std::optional<ReferencedFrames::Named> ReferencedFrames::named_frame(const Layer& layer, std::uint64_t frame_position,
                                                                     std::uint64_t frames_back) {
    if (frames_back > frame_position)
        throw std::out_of_range("SRAW block reference reaches before the first stored frame of the layer");
    const std::uint64_t position = frame_position - frames_back;
    const std::unique_ptr<frame_entry>& target = layer.contents.at(layer.frame_to_buffer.at(position));
    if (!target) return std::nullopt;
    if (const auto* dbod = std::get_if<Buffer_DBOD>(target.get())) return Named{position, &dbod->cache};
    if (const auto* sraw = std::get_if<Buffer_SRAW>(target.get())) return Named{position, &sraw->cache};
    return std::nullopt;
}

ReferencedFrames::Target LayerCaches::target(std::uint64_t frame_position, std::uint64_t frames_back) {
    const std::shared_ptr<Layer> owner = layer_.lock();
    if (!owner) return {};
    const std::optional<Named> named = named_frame(*owner, frame_position, frames_back);
    if (!named) return {};
    return {true, named->cache->has_value() ? &**named->cache : nullptr};
}

Buffer_SRAW::Buffer_SRAW(const FileInfo& info, const span_source& source, std::shared_ptr<Layer> layer,
                         const std::uint64_t& frame_position)
    : layer(layer), frame_position(frame_position) {
    width = info.width;
    height = info.height;
    channels = 4;
    kind = 3;
    this->source = source;
}

void Buffer_SRAW::clear_interim_buffer() noexcept { std::vector<SRAW_entry>().swap(interim_buffer); }

void Buffer_SRAW::unroll_source_to_cache() {
    if (std::get_if<std::vector<byte_span>>(&source) == nullptr) {
        diag_line(diag_stream::out, "Source incorrect");
        return;
    }
    clear_interim_buffer();
    LayerCaches earlier(layer);
    // A failed decode drops the pixels held before; an exception leaves them.
    cache = decode(earlier, &block_size);
}

namespace {

// The inflated frame data (in this thread's inflate scratch, valid until the next
// inflate on this thread) and its block size; nothing when the data is too short for
// its own header (a frame without pixels, and no message).
struct SrawData {
    byte_span data;
    std::uint64_t block_size = 0;
    std::size_t records_at = 0;
};

std::optional<SrawData> inflate_sraw(const std::vector<byte_span>& spans, std::size_t limit) {
    SrawData out;
    out.data = inflate_spans(spans, limit, thread_scratch());
    const byte_span view = out.data;
    const auto skip = read_u32_be(view, skip_length_at);
    if (out.data.size() < header_bytes || !skip || *skip > out.data.size() - header_bytes) return std::nullopt;
    out.block_size = *read_u32_be(view, block_size_at);
    out.records_at = header_bytes + *skip;
    return out;
}

}  // namespace

// A frame whose pixel records are decoded, and whose failed records and references
// wait for the second pass.
class SrawPartial::State {
public:
    State(std::uint64_t width, std::uint64_t height, std::uint64_t block_size, std::size_t frame_bytes,
          std::uint64_t own_blocks)
        : canvas(width, height, block_size, frame_bytes, own_blocks), frame_bytes(frame_bytes) {}

    // A record the second pass acts on: a failed record ends it; a reference is pasted.
    struct Step {
        std::size_t index;
        bool failed;
        std::uint32_t frames_back;
        std::uint32_t block_index;
    };

    SrawCanvas canvas;
    std::size_t frame_bytes;
    std::vector<Entry> entries;
    std::vector<Step> steps;
};

SrawPartial::SrawPartial(std::unique_ptr<State> state, std::uint64_t frame_position)
    : state_(std::move(state)), frame_position_(frame_position) {}
SrawPartial::SrawPartial(SrawPartial&&) noexcept = default;
SrawPartial& SrawPartial::operator=(SrawPartial&&) noexcept = default;
SrawPartial::~SrawPartial() = default;

std::size_t SrawPartial::held_bytes() const noexcept { return state_->canvas.held_bytes(); }

std::vector<std::uint64_t> SrawPartial::frames_back_in_order() const {
    std::vector<std::uint64_t> out;
    for (const State::Step& step : state_->steps) {
        if (step.failed) break;
        if (step.block_index >= state_->entries.size() || step.frames_back == 0) continue;
        out.push_back(step.frames_back);
    }
    return out;
}

std::vector<std::uint64_t> SrawPartial::referenced_positions() const {
    std::vector<std::uint64_t> positions;
    for (const State::Step& step : state_->steps) {
        if (step.failed || step.frames_back == 0 || step.frames_back > frame_position_) continue;
        positions.push_back(frame_position_ - step.frames_back);
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

frame_cache SrawPartial::finish(ReferencedFrames& earlier) {
    State& st = *state_;
    const std::uint64_t blocks = st.canvas.blocks();
    for (const State::Step& step : st.steps) {
        if (step.failed) {
            diag_line(diag_stream::out, "FAILED PARSE!");
            return std::nullopt;
        }
        const std::size_t index = step.index;
        if (step.block_index >= st.entries.size()) continue;
        if (step.frames_back == 0) {
            // A block of this frame: only one that already holds pixels can be used.
            const Entry source = st.entries[step.block_index];
            if (source != Entry::pixels && source != Entry::sampled)
                diag_line(diag_stream::out, "TIME TRAVEL FAILED!");
            else if (index < blocks)
                st.canvas.copy_entry(index, step.block_index);
            continue;
        }
        // A block of an earlier stored frame, counted back in frame_to_buffer.
        const ReferencedFrames::Target target = earlier.target(frame_position_, step.frames_back);
        if (!target.found) continue;
        st.canvas.sampled(index, target.frame, step.block_index);
        // Later references to this block within the frame find these pixels.
        st.entries[index] = Entry::sampled;
    }
    return st.canvas.finish(st.frame_bytes);
}

std::optional<SrawPartial> Buffer_SRAW::begin_decode(std::uint64_t* block_size_read) const {
    const auto* spans = std::get_if<std::vector<byte_span>>(&source);
    if (spans == nullptr) return std::nullopt;
    const std::optional<std::size_t> frame_bytes = frame_byte_count();
    if (!frame_bytes) throw std::length_error("SRAW frame size width x height x 4 does not fit in memory");

    const std::optional<SrawData> sraw = inflate_sraw(*spans, inflate_limit(*frame_bytes, sraw_inflate_factor));
    if (!sraw) return std::nullopt;
    if (block_size_read != nullptr) *block_size_read = sraw->block_size;
    const byte_span view = sraw->data;

    // How many blocks of the grid the frame stores itself decides its form.
    std::uint64_t own_blocks = 0;
    {
        const std::uint64_t per_row = sraw->block_size == 0 ? 0 : width / sraw->block_size;
        const std::uint64_t grid =
            per_row == 0 || height == 0 ? 0 : per_row * ((height - 1) / sraw->block_size + 1);
        RecordWalk walk(view, sraw->records_at);
        Record record;
        for (std::uint64_t index = 0; index < grid && walk.next(record); ++index) own_blocks += record.pixels;
    }
    auto state = std::make_unique<SrawPartial::State>(width, height, sraw->block_size, *frame_bytes, own_blocks);
    SrawCanvas& canvas = state->canvas;
    const std::uint64_t blocks = canvas.blocks();

    // First pass: decode the pixel records. A record past the last block of the grid
    // has no place to show its pixels: it is checked but keeps none, so a damaged frame
    // holds about one frame of pixels however many records it has. Failed records and
    // references are noted for the second pass.
    std::vector<Entry>& entries = state->entries;
    RecordWalk walk(view, sraw->records_at);
    Record record;
    while (walk.next(record)) {
        const std::size_t index = entries.size();
        if (!record.pixels) {
            entries.push_back(Entry::reference);
            state->steps.push_back({index, false, record.frames_back, record.block_index});
            continue;
        }
        const bool in_grid = index < blocks;
        std::optional<std::size_t> size;
        if (record.stream) size = run_stream_size(*record.stream, 0, in_grid ? canvas.max_place_bytes() : 0);
        if (!size) {
            entries.push_back(Entry::failed);
            state->steps.push_back({index, true, 0, 0});
            diag_line(diag_stream::out, "FAILED");
            continue;
        }
        entries.push_back(Entry::pixels);
        if (in_grid) canvas.pixel_record(index, *record.stream, *size);
    }
    return SrawPartial(std::move(state), frame_position);
}

frame_cache Buffer_SRAW::decode(ReferencedFrames& earlier, std::uint64_t* block_size_read) const {
    std::optional<SrawPartial> partial = begin_decode(block_size_read);
    if (!partial) return std::nullopt;
    return partial->finish(earlier);
}

std::vector<std::uint8_t> Buffer_SRAW::get_framebuffer() { return decoded_framebuffer(); }
