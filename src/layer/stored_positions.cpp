/*
 * Keys stored buffers by plain address, so that a repeat's typed pointer can be looked up whatever
 * its kind.
 */
#include "layer/stored_positions.hpp"

#include <variant>

#include "layer/layer.hpp"

stored_position_map stored_positions(const Layer& layer) {
    stored_position_map positions;
    for (std::uint64_t p = 0; p < layer.frame_to_buffer.size(); ++p) {
        const std::size_t index = layer.frame_to_buffer[p];
        // A missing entry shows nothing, so nothing can name it.
        if (index >= layer.contents.size() || !layer.contents[index] || layer.contents[index]->valueless_by_exception())
            continue;
        // The key is the alternative inside the variant, not the variant itself; an index listed
        // twice keeps its later position.
        std::visit([&](auto& buffer) { positions[&buffer] = p; }, *layer.contents[index]);
    }
    return positions;
}

const void* shown_buffer(const Buffer_SRAW_Repeat& repeat) noexcept {
    return std::visit([](auto* target) -> const void* { return target; }, repeat.ref);
}
