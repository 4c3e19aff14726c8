/*
 * Forwards decode, framebuffer and cache requests to whichever buffer the variant points at, so a
 * repeat decodes nothing itself. The pointer does not own its target, so the target must outlive
 * every call made here.
 */
#include "buffer/buffer_sraw_repeat.hpp"

#include "buffer/buffer_dbod.hpp"
#include "buffer/buffer_sraw.hpp"

Buffer_SRAW_Repeat::Buffer_SRAW_Repeat(const repeat_target& ref) : Buffer_SRAW_Repeat(ref, false) {}

Buffer_SRAW_Repeat::Buffer_SRAW_Repeat(const repeat_target& ref, const bool& sampled) : ref(ref), sampled(sampled) {
    width = 0;
    height = 0;
    channels = 4;
    kind = 0;
    source = byte_span{};
}

Buffer_SRAW_Repeat::Buffer_SRAW_Repeat(Buffer_SRAW& target) : Buffer_SRAW_Repeat(repeat_target(&target), false) {}

Buffer_SRAW_Repeat::Buffer_SRAW_Repeat(Buffer_DBOD& target) : Buffer_SRAW_Repeat(repeat_target(&target), false) {}

bool Buffer_SRAW_Repeat::has_target() const noexcept {
    // Both alternatives are plain pointers, so the variant cannot become valueless and std::visit
    // cannot throw inside this noexcept method.
    return std::visit([](auto* target) { return target != nullptr; }, ref);
}

void Buffer_SRAW_Repeat::unroll_source_to_cache() {
    std::visit(
        [](auto* target) {
            if (target != nullptr) target->unroll_source_to_cache();
        },
        ref);
}

std::vector<std::uint8_t> Buffer_SRAW_Repeat::get_framebuffer() {
    return std::visit(
        [](auto* target) { return target != nullptr ? target->get_framebuffer() : std::vector<std::uint8_t>{}; },
        ref);
}

frame_cache* Buffer_SRAW_Repeat::get_ref_cache() noexcept {
    // The result points into the target or into this object, so it is never null.
    return std::visit([this](auto* target) { return target != nullptr ? &target->cache : &cache; }, ref);
}
