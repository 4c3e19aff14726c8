#pragma once
// The all-zero frame shown for timeline positions that a layer does not cover.
// Every layer of a project shows the same one, so the layers share one instance
// and its bytes are allocated on first use: opening a project of many layers
// costs no frame of zeros per layer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class EmptyFrame {
public:
    explicit EmptyFrame(std::size_t frame_bytes) : frame_bytes_(frame_bytes) {}

    std::size_t size() const noexcept { return frame_bytes_; }
    // Always engaged: frame_bytes zero bytes (empty when the frame size is 0).
    std::optional<std::vector<std::uint8_t>>& get() {
        if (!frame_) frame_.emplace(frame_bytes_, std::uint8_t{0});
        return frame_;
    }

private:
    std::size_t frame_bytes_;
    std::optional<std::vector<std::uint8_t>> frame_;
};
