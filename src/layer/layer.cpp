/*
 * Parses one layer's header into the fields of a Layer and renders those fields as readable text.
 * The constructor walks three chunks that lie end to end, each start computed from the length of
 * the one before, so they have to be read in order. Bounds are checked chunk by chunk, and a
 * malformed chunk becomes a format_error naming the clip and layer. The fixed-offset reads from
 * the LRHD payload rely on its size having been checked first. The text functions work from the
 * stored fields alone and turn numeric codes into names.
 */
#include "layer/layer.hpp"

#include <fmt/core.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "container/format_error.hpp"
#include "data/text_format.hpp"

namespace {

// Offsets inside the LRHD payload.
constexpr std::size_t lrhd_first_frame_num = 0;
constexpr std::size_t lrhd_frame_offset = 4;
constexpr std::size_t lrhd_frames_amount = 8;
constexpr std::size_t lrhd_opacity = 19;
constexpr std::size_t lrhd_flags = 31;
constexpr std::size_t lrhd_repeat_out = 45;
constexpr std::size_t lrhd_repeat_in = 53;
constexpr std::size_t lrhd_group_id = 57;
constexpr std::size_t lrhd_blend_mode = 60;
// The payload must reach the end of the blend mode code.
constexpr std::size_t lrhd_min_payload = 64;

// A tagged chunk: tag, big-endian u32 length, payload.
struct ChunkAt {
    // Kept so that the next chunk can be located: it starts at tag_offset + 8 + payload.size(),
    // with no padding between chunks.
    std::size_t tag_offset;
    byte_span payload;
};

class HeaderReader {
public:
    HeaderReader(const byte_span& header, std::size_t clip_index, std::size_t layer_index)
        : header_(header), clip_index_(clip_index), layer_index_(layer_index) {}

    // Being noreturn, it lets chunk() dereference its optionals right after a failed check without
    // an else branch.
    [[noreturn]] void fail(const std::string& what) const {
        throw format_error(fmt::format("layer header of clip {}, layer {}: {}", clip_index_, layer_index_, what));
    }

    // The chunk whose tag stands at offset; the tag itself is checked unless check_tag is false.
    ChunkAt chunk(std::size_t offset, const char (&tag)[5], bool check_tag) const {
        // A failed tag match can mean a header that is too short or different bytes at that place;
        // the inner check picks the message that fits.
        if (check_tag && !tag_at(header_, offset, tag)) {
            if (!has_bytes(header_, offset, 4))
                fail(fmt::format("the header ends at offset {} where the {} chunk must start", header_.size(),
                                 tag));
            fail(fmt::format("no {} chunk at offset {}", tag, offset));
        }
        // The length counts the payload alone, not the 8 bytes of tag and length before it.
        const auto length = read_u32_be(header_, offset + 4);
        if (!length)
            fail(fmt::format("the {} chunk head at offset {} runs past the end of the header ({} bytes)", tag, offset,
                             header_.size()));
        const auto payload = sub_span(header_, offset + 8, *length);
        if (!payload)
            fail(fmt::format("the {} chunk at offset {} holds {} bytes, which run past the end of the header ({} "
                             "bytes)",
                             tag, offset, *length, header_.size()));
        return ChunkAt{offset, *payload};
    }

private:
    byte_span header_;
    std::size_t clip_index_;
    std::size_t layer_index_;
};

// Copies the bytes as they are, with no encoding conversion. A 5-byte payload gives a 4-byte name
// and a 1-byte payload an empty one; an empty payload must throw, since size() - 1 would wrap
// around.
std::string name_from_chunk(const byte_span& payload, const char* tag, std::size_t clip_index,
                            std::size_t layer_index) {
    // The stored name is followed by one byte that is not part of it.
    if (payload.empty())
        throw std::length_error(
            fmt::format("layer name chunk {} of clip {}, layer {} is empty", tag, clip_index, layer_index));
    return std::string(reinterpret_cast<const char*>(payload.data()), payload.size() - 1);
}

}  // namespace

// Gives this layer an EmptyFrame of its own; the other constructor lets several layers share one.
Layer::Layer(const byte_span& header, const std::size_t& clip_index, const std::size_t& layer_index,
             const std::size_t& frame_bytes)
    : Layer(header, clip_index, layer_index, std::make_shared<EmptyFrame>(frame_bytes)) {}

Layer::Layer(const byte_span& header, const std::size_t& clip_index, const std::size_t& layer_index,
             std::shared_ptr<EmptyFrame> shared_empty_frame)
    : clip_index(clip_index), layer_index(layer_index), empty_frame(std::move(shared_empty_frame)) {
    if (!empty_frame)
        throw std::invalid_argument(
            fmt::format("layer of clip {}, layer {} was given no empty frame", clip_index, layer_index));

    HeaderReader reader(header, clip_index, layer_index);
    // Tested before the first chunk() call, which would otherwise report a truncated LNAM head
    // instead of a missing header.
    if (header.data() == nullptr || header.empty()) reader.fail("no layer header was found (LNAM, LNAW, LRHD)");

    // LNAM at the start, LNAW right after its payload, LRHD right after LNAW's payload.
    const ChunkAt lnam = reader.chunk(0, "LNAM", false);
    // With a 6-byte LNAM payload, LNAW starts at 14; if LNAW then holds 12 bytes, LRHD starts at
    // 14 + 8 + 12 = 34.
    const ChunkAt lnaw = reader.chunk(8 + lnam.payload.size(), "LNAW", true);
    const ChunkAt lrhd = reader.chunk(lnaw.tag_offset + 8 + lnaw.payload.size(), "LRHD", true);
    // This one check covers the unchecked reads below, the furthest of which takes bytes 60 to 63.
    if (lrhd.payload.size() < lrhd_min_payload)
        reader.fail(fmt::format("LRHD payload is {} bytes, {} are needed", lrhd.payload.size(), lrhd_min_payload));

    name_from_LNAM_LNAW(lnam.payload, lnaw.payload);

    const byte_span lr = lrhd.payload;
    first_frame_num = load_u32_be(lr.data() + lrhd_first_frame_num);
    // Reinterpreted as signed, so a stored 0xFFFFFFFF becomes an offset of -1.
    frame_offset = static_cast<std::int32_t>(load_u32_be(lr.data() + lrhd_frame_offset));
    frames_amount = load_u32_be(lr.data() + lrhd_frames_amount);
    // The raw byte is kept beside the percentage because rounding loses detail: 127 and 128 both
    // come out as 50.
    opacity_raw = lr[lrhd_opacity];
    repeat_out_type = static_cast<repeat_t>(lr[lrhd_repeat_out]);
    repeat_in_type = static_cast<repeat_t>(lr[lrhd_repeat_in]);
    group_id = lr[lrhd_group_id];
    blend_mode = static_cast<blendmode_t>(static_cast<std::int32_t>(load_u32_be(lr.data() + lrhd_blend_mode)));

    // Percent of 255, rounded half away from zero.
    opacity = std::round(static_cast<double>(opacity_raw) / 255.0 * 100.0);

    unpack_layerflags(lr[lrhd_flags]);
}

void Layer::name_from_LNAM_LNAW(const byte_span& lnam, const byte_span& lnaw) {
    name_ascii = name_from_chunk(lnam, "LNAM", clip_index, layer_index);
    name = name_from_chunk(lnaw, "LNAW", clip_index, layer_index);
}

// Each flag is set or cleared independently of the others; 0x12, for example, turns on lighttable
// and locked and clears the rest.
void Layer::unpack_layerflags(const std::uint8_t& flags) {
    // Bits 3 and 7 carry nothing.
    invisible = (flags & 0x01) != 0;
    lighttable = (flags & 0x02) != 0;
    stencil = (flags & 0x04) != 0;
    locked = (flags & 0x10) != 0;
    position_locked = (flags & 0x20) != 0;
    preserve_trans = (flags & 0x40) != 0;
}

std::string Layer::repeat_t_to_str(const repeat_t& mode) {
    switch (mode) {
        case repeat_t::NONE:
            return "NONE";
        case repeat_t::REPEAT:
            return "REPEAT";
        case repeat_t::PINGPONG:
            return "PINGPONG";
        case repeat_t::HOLD:
            return "HOLD";
    }
    // Reached by values outside the named modes, which the constructor can store because it casts
    // the header byte without a range check.
    return "NONE";
}

std::string Layer::blendmode_t_to_str(const blendmode_t& mode) {
    const auto code = static_cast<std::int32_t>(mode);
    // The sign is tested before the cast to size_t, and codes outside the table read as COLOR, so
    // a stored 0xFFFFFFFF (-1) never indexes it.
    if (code < 0 || static_cast<std::size_t>(code) >= blend_mode_names.size()) return "COLOR";
    return blend_mode_names[static_cast<std::size_t>(code)].text;
}

std::string Layer::info_text() const {
    return fmt::format(
        "Layer:\nName: {}\nFrame Offset: {}\nFrames in Layer: {}\nRepeat In / Repeat Out: {} / {}\nGroup: "
        "{}\n\nOpacity: {}%\nBlend Mode: {}\n\nLayer Flags:\nInvisible: {}\nLighttable: {}\nStencil Mode: "
        "{}\nLocked: {}\nPosition Locked: {}\nPreserve Transparency: {}\n",
        name, frame_offset, frames_amount, repeat_t_to_str(repeat_in_type), repeat_t_to_str(repeat_out_type), group_id,
        data::format_double(opacity), blendmode_t_to_str(blend_mode), invisible, lighttable, stencil, locked,
        position_locked, preserve_trans);
}

void Layer::print_info() const {
    const std::string text = info_text();
    // Written by length, so a zero byte inside the name does not cut the output short.
    std::fwrite(text.data(), 1, text.size(), stdout);
}
