/*
 * Finds what a layer shows at a timeline position, as an entry of its contents, as a stored
 * frame's number or as the cache that holds its pixels. The position first becomes an entry
 * through the offset and the repeat modes; the entry then leads to its own buffer or, for a
 * repeat, to the one it points at. The table from entries to stored frames is built once, on first
 * use, and relies on the contents staying as they were.
 */
#include <limits>
#include <variant>

#include "layer/layer.hpp"
#include "layer/stored_positions.hpp"
#include "layer/timeline_math.hpp"

namespace {

// Wide enough for any int64 frame minus any int64 offset, and for offset plus entry count.
__extension__ typedef __int128 wide_int;

// Marks an entry that shows no stored frame in the table of stored_of.
constexpr std::uint64_t no_stored = std::numeric_limits<std::uint64_t>::max();

}  // namespace

void Layer::clear_layer_contents() {
    for (auto& entry : contents) {
        // Visiting a valueless variant would throw, so such entries are passed over like null
        // ones.
        if (!entry || entry->valueless_by_exception()) continue;
        std::visit([](auto& buffer) { buffer.clear_cache(); }, *entry);
    }
}

// Points into the entry itself, so it lasts no longer than the entry does. Null for a repeat, and
// for a null entry, since get_if accepts a null pointer.
frame_cache* own_cache(frame_entry* entry) noexcept {
    if (auto* dbod = std::get_if<Buffer_DBOD>(entry)) return &dbod->cache;
    if (auto* sraw = std::get_if<Buffer_SRAW>(entry)) return &sraw->cache;
    return nullptr;
}

// Takes a number among the stored frames, not an index in contents; both lookups throw when out of
// range.
frame_entry* Layer::stored_entry(std::uint64_t position) const { return contents.at(frame_to_buffer.at(position)).get(); }

frame_cache* Layer::stored_cache(std::uint64_t position) const { return own_cache(stored_entry(position)); }

// A null entry falls through both tests and shows the shared empty frame.
frame_cache* Layer::in_range_cache(const std::size_t& index) {
    frame_entry* entry = contents.at(index).get();
    if (frame_cache* cache = own_cache(entry)) return cache;
    if (auto* repeat = std::get_if<Buffer_SRAW_Repeat>(entry)) return repeat->get_ref_cache();
    return &empty_frame->get();
}

frame_cache* Layer::get_cache_at_frame(const std::int64_t& frame) {
    const std::optional<std::size_t> index = entry_at_frame(frame);
    return index ? in_range_cache(*index) : &empty_frame->get();
}

std::optional<std::size_t> Layer::entry_at_frame(std::int64_t frame) const {
    const wide_int n = static_cast<wide_int>(contents.size());
    const wide_int d = static_cast<wide_int>(frame) - static_cast<wide_int>(frame_offset);
    if (d >= 0 && d < n) return static_cast<std::size_t>(d);

    const bool before = d < 0;
    const repeat_t mode = before ? repeat_in_type : repeat_out_type;
    // Any other mode shows nothing outside the layer. Returning here also keeps an empty layer
    // with such a mode from reaching the throwing access below.
    if (mode != repeat_t::REPEAT && mode != repeat_t::PINGPONG && mode != repeat_t::HOLD) return std::nullopt;
    // A layer without entries has nothing to repeat: the checked access reports it.
    if (n == 0) {
        (void)contents.at(0);
        return std::nullopt;
    }

    switch (mode) {
        case repeat_t::REPEAT:
            // The remainder is never negative: with offset 10 and 4 entries, position 9 gives d =
            // -1 and entry 3, and position 15 gives d = 5 and entry 1.
            return static_cast<std::size_t>(floor_mod(d, n));
        case repeat_t::PINGPONG:
            // Runs 0, 1, ..., n-1, n-2, ..., 1 and again, so frame_offset shows entry 0.
            if (n == 1) return 0;
            // With 4 entries the cycle is 0, 1, 2, 3, 2, 1, so d = 4 shows entry 2 and d = -1
            // entry 1. A single entry would make the cycle's length, 2n - 2, zero.
            return static_cast<std::size_t>(pingpong_step(d, n));
        case repeat_t::HOLD:
        default:
            return before ? 0 : static_cast<std::size_t>(n - 1);
    }
}

std::optional<std::uint64_t> Layer::stored_of(std::size_t entry) const {
    // Threads that ask at the same time wait for one build. If it throws, the next call starts
    // over, and the assign below resets the table.
    std::call_once(stored_once_, [this] {
        // A stored entry shows itself; a repeat the stored buffer it points at, found by address.
        const stored_position_map position_of = stored_positions(*this);
        stored_of_.assign(contents.size(), no_stored);
        for (std::size_t i = 0; i < contents.size(); ++i) {
            if (!contents[i] || contents[i]->valueless_by_exception()) continue;
            const auto* repeat = std::get_if<Buffer_SRAW_Repeat>(contents[i].get());
            const void* shown = repeat != nullptr
                                    ? shown_buffer(*repeat)
                                    : std::visit([](const auto& buffer) -> const void* { return &buffer; }, *contents[i]);
            if (auto it = position_of.find(shown); shown != nullptr && it != position_of.end()) stored_of_[i] = it->second;
        }
    });
    // Unlike stored_entry, an index past the end gives none instead of throwing.
    if (entry >= stored_of_.size() || stored_of_[entry] == no_stored) return std::nullopt;
    return stored_of_[entry];
}

// An entry without a stored frame means a repeat with no target found or an entry with no buffer;
// neither set means the layer shows nothing there.
ShownFrame Layer::shown_at(std::int64_t frame) const {
    ShownFrame shown;
    shown.entry = entry_at_frame(frame);
    if (shown.entry) shown.stored = stored_of(*shown.entry);
    return shown;
}
