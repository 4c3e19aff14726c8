#pragma once
// One layer of one clip: its header (names, timing, modes, opacity, flags), its
// frame entries and the lookup of cached frames along the clip's timeline.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "buffer/buffer_dbod.hpp"
#include "buffer/buffer_sraw.hpp"
#include "buffer/buffer_sraw_repeat.hpp"
#include "container/byte_reader.hpp"
#include "layer/decode_control.hpp"
#include "layer/empty_frame.hpp"
#include "layer/modes.hpp"

class FileInfo;

// What a timeline position of a layer shows, resolved once for every use of it.
struct ShownFrame {
    std::optional<std::size_t> entry;    // the entry of contents that shows it; none: the empty frame
    std::optional<std::uint64_t> stored;  // the stored (DBOD or SRAW) frame behind that entry, as its
                                          // position in frame_to_buffer; none for the empty frame and
                                          // for an entry (a repeat) with nothing to show
};

// Alternatives 0 DBOD, 1 SRAW, 2 repeat; code that dispatches on index() relies on the order.
using frame_entry = std::variant<Buffer_DBOD, Buffer_SRAW, Buffer_SRAW_Repeat>;

// The cache a DBOD or SRAW entry decodes into; nullptr for a repeat (it owns no pixels)
// or no entry.
frame_cache* own_cache(frame_entry* entry) noexcept;

class Layer : public std::enable_shared_from_this<Layer> {
public:
    std::size_t clip_index = 0;
    std::size_t layer_index = 0;
    // One entry per frame in file order; each in its own allocation, so that repeat
    // entries can point at earlier ones while the vector grows.
    std::vector<std::unique_ptr<frame_entry>> contents;
    // For every stored (DBOD or SRAW) frame, its index in contents.
    std::vector<std::size_t> frame_to_buffer;
    std::string name;
    std::string name_ascii;
    std::size_t first_frame_num = 0;
    std::int64_t frame_offset = 0;
    std::size_t frames_amount = 0;
    blendmode_t blend_mode = blendmode_t::COLOR;
    repeat_t repeat_in_type = repeat_t::NONE;
    repeat_t repeat_out_type = repeat_t::NONE;
    std::size_t group_id = 0;
    std::uint8_t opacity_raw = 0;
    double opacity = 0.0;
    bool invisible = false;
    bool lighttable = false;
    bool stencil = false;
    bool locked = false;
    bool position_locked = false;
    bool preserve_trans = false;
    std::shared_ptr<EmptyFrame> empty_frame;

    // Reads LNAM, LNAW and LRHD from the header span; throws format_error when the
    // span is null or too short for its three chunks.
    Layer(const byte_span& header, const std::size_t& clip_index, const std::size_t& layer_index,
          const std::size_t& frame_bytes);
    // The same, showing the given (shared) empty frame.
    Layer(const byte_span& header, const std::size_t& clip_index, const std::size_t& layer_index,
          std::shared_ptr<EmptyFrame> empty_frame);

    void name_from_LNAM_LNAW(const byte_span& lnam, const byte_span& lnaw);
    void unpack_layerflags(const std::uint8_t& flags);
    static std::string repeat_t_to_str(const repeat_t& mode);
    static std::string blendmode_t_to_str(const blendmode_t& mode);
    std::string info_text() const;
    void print_info() const;

    // Frame table: walks the frame chunks from the cursor up to the LEXT tag that
    // ends them. Throws format_error when the data ends before LEXT.
    void read_into_layer(byte_span data, std::size_t& cursor, FileInfo& info);

    // Frame cache.
    void cache_layer_contents();
    // The same on `threads` workers, asking `control` between frames whether to stop
    // (then throws decode_stopped; the frames decoded so far stay, each whole).
    void cache_layer_contents(DecodeControl& control, std::size_t threads);
    void clear_layer_contents();
    frame_cache* in_range_cache(const std::size_t& index);
    frame_cache* get_cache_at_frame(const std::int64_t& frame);
    // The index in contents of the entry that shows this frame, nothing for the empty
    // frame; throws std::out_of_range for a repeating layer without entries.
    std::optional<std::size_t> entry_at_frame(std::int64_t frame) const;
    // The stored (DBOD or SRAW) frame at `position` of frame_to_buffer, nullptr when its
    // entry is missing; and that frame's cache, nullptr also for a repeat. Both throw
    // std::out_of_range for a position past frame_to_buffer or an index past contents.
    frame_entry* stored_entry(std::uint64_t position) const;
    frame_cache* stored_cache(std::uint64_t position) const;
    // What `frame` shows: its entry as entry_at_frame finds it, and the stored frame
    // behind it (a repeat entry's target). Throws what entry_at_frame throws. The first
    // call learns the stored frame of every entry: the contents must not change after it.
    ShownFrame shown_at(std::int64_t frame) const;
    // The stored frame that contents[entry] shows, as its position in frame_to_buffer.
    std::optional<std::uint64_t> stored_of(std::size_t entry) const;

    // Frame dump to PNG files (diagnostics).
    void dump_frames(const std::string& tag, const std::string& layer_dir, FileInfo& info);
    void dump_frames_markin_markout(const std::string& tag, const std::string& layer_dir, FileInfo& info,
                                    const std::int64_t& mark_in, const std::int64_t& mark_out);

private:
    mutable std::once_flag stored_once_;
    mutable std::vector<std::uint64_t> stored_of_;  // per entry; no_stored for none
};
