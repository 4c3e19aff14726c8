#pragma once
// A DBOD frame: the whole image as one run-length stream, 8 bytes into the
// inflated frame data.

#include <memory>

#include "buffer/buffer.hpp"

class FileInfo;
class Layer;

class Buffer_DBOD final : public Buffer {
public:
    std::weak_ptr<Layer> layer;

    Buffer_DBOD(const FileInfo& info, const span_source& source, std::shared_ptr<Layer> layer);

    void unroll_source_to_cache() override;
    std::vector<std::uint8_t> get_framebuffer() override;
    // The decode itself; the buffer is left as it is. Nothing when the frame has no pixels.
    frame_cache decode() const;
};
