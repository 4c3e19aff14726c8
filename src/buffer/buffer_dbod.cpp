#include "buffer/buffer_dbod.hpp"

#include <iostream>
#include <utility>

#include "buffer/decompress.hpp"
#include "buffer/run_stream.hpp"
#include "data/file_info.hpp"

Buffer_DBOD::Buffer_DBOD(const FileInfo& info, const span_source& source, std::shared_ptr<Layer> layer)
    : layer(layer) {
    width = info.width;
    height = info.height;
    channels = 4;
    kind = 2;
    this->source = source;
}

void Buffer_DBOD::unroll_source_to_cache() {
    const auto* spans = std::get_if<std::vector<byte_span>>(&source);
    if (spans == nullptr) {
        std::cout << "Source incorrect" << '\n';
        return;
    }

    const std::vector<std::uint8_t> data = decompress_spans_zlib(*spans, frame_byte_count().value_or(0));

    // 8 header bytes, then the run-length stream of the whole frame.
    auto pixels = decode_run_stream(data, 8);
    if (pixels)
        cache = std::move(*pixels);
    else
        cache.reset();
}

std::vector<std::uint8_t> Buffer_DBOD::get_framebuffer() { return decoded_framebuffer(); }
