#pragma once
// A repeat entry: shows the pixels of an earlier DBOD or SRAW buffer of the same
// layer, which it does not own. A null target shows no pixels.

#include <variant>

#include "buffer/buffer.hpp"

class Buffer_DBOD;
class Buffer_SRAW;

using repeat_target = std::variant<Buffer_DBOD*, Buffer_SRAW*>;

class Buffer_SRAW_Repeat final : public Buffer {
public:
    repeat_target ref;
    bool sampled = false;  // made by a loop, ping-pong or random run; false for a hold

    explicit Buffer_SRAW_Repeat(const repeat_target& ref);
    Buffer_SRAW_Repeat(const repeat_target& ref, const bool& sampled);
    explicit Buffer_SRAW_Repeat(Buffer_SRAW& target);
    explicit Buffer_SRAW_Repeat(Buffer_DBOD& target);

    void unroll_source_to_cache() override;
    std::vector<std::uint8_t> get_framebuffer() override;
    // The target's cache; the own, always empty, cache when there is no target.
    frame_cache* get_ref_cache() noexcept;

    // Whether ref points at a buffer.
    bool has_target() const noexcept;
};
