#include "buffer/buffer_sraw.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/diagnostic_sink.hpp"
#include "base/limits.hpp"
#include "buffer/block_grid.hpp"
#include "buffer/run_stream.hpp"
#include "buffer/sraw_canvas.hpp"
#include "buffer/sraw_records.hpp"
#include "data/file_info.hpp"

namespace {

// What each block record turned out to be, for references to it within the frame.
enum class Entry : std::uint8_t { pixels, reference, sampled, failed };

// The pixel records among the first `grid` block records (among those `shown`, when given).
std::uint64_t count_own_blocks(byte_span data, std::size_t records_at, std::uint64_t grid,
                               const std::vector<bool>& shown) {
    std::uint64_t own_blocks = 0;
    RecordWalk walk(data, records_at);
    Record record;
    for (std::uint64_t index = 0; index < grid && walk.next(record); ++index)
        own_blocks += record.pixels && (shown.empty() || shown[index]);
    return own_blocks;
}

// The blocks of the grid whose pixels the demanded blocks show: those and, through
// references within the frame, the blocks they copy.
std::vector<bool> blocks_shown(byte_span data, std::size_t records_at, const std::vector<bool>& demanded) {
    std::vector<bool> shown = demanded;
    std::vector<std::pair<std::size_t, std::size_t>> copies;  // (index, block copied)
    RecordWalk walk(data, records_at);
    Record record;
    for (std::size_t index = 0; walk.next(record); ++index)
        if (!record.pixels && record.frames_back == 0 && index < shown.size() && record.block_index < shown.size())
            copies.emplace_back(index, record.block_index);
    // A copy reads the block as the records before it left it: from the last record back.
    for (auto it = copies.rbegin(); it != copies.rend(); ++it)
        if (shown[it->first]) shown[it->second] = true;
    return shown;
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

// A frame whose pixel records are decoded, and whose failed records and references
// wait for the second pass.
class SrawPartial::State {
public:
    State(std::uint64_t width, std::uint64_t height, std::uint64_t block_size, std::size_t frame_bytes,
          std::uint64_t own_blocks, std::vector<bool> shown)
        : canvas(width, height, block_size, frame_bytes, own_blocks), frame_bytes(frame_bytes),
          shown(std::move(shown)) {}

    // Whether the pixels of block record `index` are decoded (every record of a whole decode).
    bool shows(std::size_t index) const noexcept { return shown.empty() || (index < shown.size() && shown[index]); }

    // A record the second pass acts on: a failed record ends it; a reference is pasted.
    struct Step {
        std::size_t index;
        bool failed;
        std::uint32_t frames_back;
        std::uint32_t block_index;
    };

    SrawCanvas canvas;
    std::size_t frame_bytes;
    std::vector<bool> shown;  // per block of the grid; empty: a whole decode
    std::vector<Entry> entries;
    std::vector<Step> steps;
};

SrawPartial::SrawPartial(std::unique_ptr<State> state, std::uint64_t frame_position)
    : state_(std::move(state)), frame_position_(frame_position) {}
SrawPartial::SrawPartial(SrawPartial&&) noexcept = default;
SrawPartial& SrawPartial::operator=(SrawPartial&&) noexcept = default;
SrawPartial::~SrawPartial() = default;

std::size_t SrawPartial::held_bytes() const noexcept { return state_->canvas.held_bytes(); }

bool SrawPartial::whole() const noexcept { return state_->shown.empty(); }

std::vector<std::uint64_t> SrawPartial::frames_back_in_order() const {
    std::vector<std::uint64_t> out;
    for (const State::Step& step : state_->steps) {
        if (step.failed) break;
        if (step.block_index >= state_->entries.size() || step.frames_back == 0) continue;
        // A reference to a block not shown is only named, which fails there all the same.
        if (!state_->shows(step.index) && step.frames_back <= frame_position_) continue;
        out.push_back(step.frames_back);
    }
    return out;
}

std::vector<std::uint64_t> SrawPartial::referenced_positions(bool shown_only) const {
    std::vector<std::uint64_t> positions;
    for (const State::Step& step : state_->steps) {
        if (step.failed || step.frames_back == 0 || step.frames_back > frame_position_) continue;
        if (shown_only && !state_->shows(step.index)) continue;
        positions.push_back(frame_position_ - step.frames_back);
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

BlockDemand SrawPartial::taken_from(std::uint64_t position) const {
    const State& st = *state_;
    const std::uint64_t blocks = st.canvas.blocks();
    BlockDemand demand{st.canvas.block_size(), std::vector<bool>(blocks, false)};
    for (const State::Step& step : st.steps) {
        if (step.failed) break;
        if (step.frames_back == 0 || step.frames_back > frame_position_) continue;
        if (frame_position_ - step.frames_back != position) continue;
        // Pasted only into a place of the grid, from one.
        if (step.index >= blocks || step.block_index >= blocks || step.block_index >= st.entries.size()) continue;
        if (st.shows(step.index)) demand.blocks[step.block_index] = true;
    }
    return demand;
}

frame_cache SrawPartial::finish(ReferencedFrames& earlier) {
    State& st = *state_;
    const std::uint64_t blocks = st.canvas.blocks();
    for (const State::Step& step : st.steps) {
        if (step.failed) {
            // Pinned, as "FAILED", "TIME TRAVEL FAILED!" and "Source incorrect": tests match
            // the decoders' lines exactly.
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
            else if (index < blocks && st.shows(index))
                st.canvas.copy_entry(index, step.block_index);
            continue;
        }
        if (!st.shows(index)) {
            // Its pixels are not decoded for; what later references within the frame say
            // depends only on whether it names a frame.
            if (earlier.names(frame_position_, step.frames_back)) st.entries[index] = Entry::sampled;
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

std::optional<SrawPartial> Buffer_SRAW::begin_decode(std::uint64_t* block_size_read,
                                                     const BlockDemand* demand) const {
    const auto* spans = std::get_if<std::vector<byte_span>>(&source);
    if (spans == nullptr) return std::nullopt;
    const std::optional<std::size_t> frame_bytes = frame_byte_count();
    if (!frame_bytes) throw std::length_error("SRAW frame size width x height x 4 does not fit in memory");

    const std::optional<SrawData> sraw = inflate_sraw(*spans, inflate_limit(*frame_bytes, sraw_inflate_factor));
    if (!sraw) return std::nullopt;
    if (block_size_read != nullptr) *block_size_read = sraw->block_size;
    const byte_span view = sraw->data;

    // A demand made in another grid names other blocks: the frame is decoded whole.
    const std::uint64_t grid = grid_blocks(width, height, sraw->block_size);
    std::vector<bool> shown;
    if (demand != nullptr && demand->block_size == sraw->block_size && demand->blocks.size() == grid && grid > 0)
        shown = blocks_shown(view, sraw->records_at, demand->blocks);
    // How many blocks of the grid the frame stores itself (and shows) decides its form.
    const std::uint64_t own_blocks = count_own_blocks(view, sraw->records_at, grid, shown);
    auto state = std::make_unique<SrawPartial::State>(width, height, sraw->block_size, *frame_bytes, own_blocks,
                                                      std::move(shown));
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
        if (in_grid && state->shows(index)) canvas.pixel_record(index, *record.stream, *size);
    }
    canvas.end_of_records();  // while the records' bytes live
    return SrawPartial(std::move(state), frame_position);
}

frame_cache Buffer_SRAW::decode(ReferencedFrames& earlier, std::uint64_t* block_size_read,
                                const BlockDemand* demand) const {
    std::optional<SrawPartial> partial = begin_decode(block_size_read, demand);
    if (!partial) return std::nullopt;
    return partial->finish(earlier);
}

std::vector<std::uint8_t> Buffer_SRAW::get_framebuffer() { return decoded_framebuffer(); }
