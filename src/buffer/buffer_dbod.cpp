#include "buffer/buffer_dbod.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/diagnostic_sink.hpp"
#include "base/limits.hpp"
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
    if (std::get_if<std::vector<byte_span>>(&source) == nullptr) {
        diag_line(diag_stream::out, "Source incorrect");
        return;
    }
    cache = decode();
}

frame_cache Buffer_DBOD::decode() const {
    const auto* spans = std::get_if<std::vector<byte_span>>(&source);
    if (spans == nullptr) return std::nullopt;

    // 8 header bytes, then the run-length stream of the whole frame. Pixels past the
    // frame's end are cut, as every reader of the cache would cut them.
    const std::size_t frame_bytes = frame_byte_count().value_or(SIZE_MAX);
    const byte_span stream = inflate_spans(*spans, inflate_limit(frame_bytes, dbod_inflate_factor), thread_scratch());
    // The frame is one block: written once, straight from the stream, checked as it is
    // read, into storage of the frame's size or of the most the stream can give. A
    // stream of fewer pixels (a damaged file) keeps storage of just its size.
    const std::size_t capacity = std::min(frame_bytes, run_stream_bound(stream.size()));
    auto storage = std::make_shared<PixelStorage>(capacity, PixelFill::whole);
    const std::optional<std::size_t> size = decode_checked_run_stream(stream, 8, storage->data(), capacity);
    if (!size) return std::nullopt;
    if (*size < capacity) {
        auto cut = std::make_shared<PixelStorage>(*size, PixelFill::whole);
        if (*size > 0) std::memcpy(cut->data(), storage->data(), *size);
        storage = std::move(cut);
    }
    return Frame(std::move(storage), *size);
}

std::vector<std::uint8_t> Buffer_DBOD::get_framebuffer() { return decoded_framebuffer(); }
