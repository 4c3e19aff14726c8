#pragma once
// The all-zero frame shown for timeline positions that a layer does not cover.
// Every layer of a project shows the same one, so the layers share one instance
// and its bytes are made on first use, from zero pages that cost nothing until
// written: opening a project of many layers costs no frame of zeros per layer.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "buffer/buffer.hpp"

class EmptyFrame {
public:
    explicit EmptyFrame(std::size_t frame_bytes) : frame_bytes_(frame_bytes) {}

    std::size_t size() const noexcept { return frame_bytes_; }
    // Always engaged: frame_bytes zero bytes (empty when the frame size is 0).
    frame_cache& get() {
        std::call_once(made_, [this] { frame_.emplace(PixelStorage::zeros(frame_bytes_), frame_bytes_); });
        return frame_;
    }

private:
    std::size_t frame_bytes_;
    std::once_flag made_;
    frame_cache frame_;
};
