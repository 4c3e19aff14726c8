#include <variant>

#include "layer/layer.hpp"

namespace {

// Decodes a stored frame unless it already holds pixels: what get_framebuffer does,
// without the copy of the frame it hands back.
template <typename StoredBuffer>
void decode_if_empty(StoredBuffer& buffer) {
    if (!buffer.has_buffer()) buffer.unroll_source_to_cache();
}

// Wide enough for any int64 frame minus any int64 offset, and for offset plus entry count.
__extension__ typedef __int128 wide_int;

std::size_t floor_mod(wide_int a, wide_int k) { return static_cast<std::size_t>(((a % k) + k) % k); }

}  // namespace

void Layer::cache_layer_contents() {
    for (auto& entry : contents) {
        if (!entry) continue;
        switch (entry->index()) {
            case 0:
                decode_if_empty(std::get<0>(*entry));
                break;
            case 1:
                decode_if_empty(std::get<1>(*entry));
                break;
            case 2:
                // A repeat shows its target's pixels, so the target is what gets decoded.
                std::visit(
                    [](auto* target) {
                        if (target) decode_if_empty(*target);
                    },
                    std::get<2>(*entry).ref);
                break;
            default:
                break;
        }
    }
}

void Layer::clear_layer_contents() {
    for (auto& entry : contents) {
        if (!entry || entry->valueless_by_exception()) continue;
        std::visit([](auto& buffer) { buffer.clear_cache(); }, *entry);
    }
}

frame_cache* Layer::in_range_cache(const std::size_t& index) {
    const auto& entry = contents.at(index);
    if (entry) {
        switch (entry->index()) {
            case 0:
                return &std::get<0>(*entry).cache;
            case 1:
                return &std::get<1>(*entry).cache;
            case 2:
                return std::get<2>(*entry).get_ref_cache();
            default:
                break;
        }
    }
    return &empty_frame->get();
}

frame_cache* Layer::get_cache_at_frame(const std::int64_t& frame) {
    const wide_int n = static_cast<wide_int>(contents.size());
    const wide_int d = static_cast<wide_int>(frame) - static_cast<wide_int>(frame_offset);
    if (d >= 0 && d < n) return in_range_cache(static_cast<std::size_t>(d));

    const bool before = d < 0;
    const repeat_t mode = before ? repeat_in_type : repeat_out_type;
    if (mode != repeat_t::REPEAT && mode != repeat_t::PINGPONG && mode != repeat_t::HOLD) return &empty_frame->get();
    // A layer without entries has nothing to repeat: the checked access reports it.
    if (n == 0) return in_range_cache(0);

    switch (mode) {
        case repeat_t::REPEAT:
            return in_range_cache(floor_mod(d, n));
        case repeat_t::PINGPONG: {
            // Runs 0, 1, ..., n-1, n-2, ..., 1 and again, so frame_offset shows entry 0.
            if (n == 1) return in_range_cache(0);
            const wide_int m = 2 * n - 2;
            const wide_int t = static_cast<wide_int>(floor_mod(d, m));
            return in_range_cache(static_cast<std::size_t>(t < n ? t : m - t));
        }
        case repeat_t::HOLD:
        default:
            return in_range_cache(before ? 0 : static_cast<std::size_t>(n - 1));
    }
}
