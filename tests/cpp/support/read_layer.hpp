#pragma once
// A layer of a 2 x 1 project read from frame chunks, for tests of what a layer shows.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/file_info.hpp"
#include "layer/layer.hpp"
#include "support/frame_builder.hpp"

namespace test {

// The DBOD frame of 2 x 1 pixels numbered k.
inline bytes stored_frame(std::uint8_t k) { return dbod_chunk(bytes{k, 1, 2, 255, 3, k, 4, 128}); }

struct ReadLayer {
    bytes data;
    FileInfo info;
    std::shared_ptr<Layer> layer;

    explicit ReadLayer(const std::vector<bytes>& frames, const std::string& name = "Layer") {
        ByteBuilder b;
        for (const bytes& f : frames) b.raw(f);
        data = b.raw(lext_chunk()).take();
        info.width = 2;
        info.height = 1;
        const bytes header = layer_header_chunks({});
        layer = std::make_shared<Layer>(byte_span(header), 0, 0, std::size_t{8});
        std::size_t cursor = 0;
        testing::internal::CaptureStdout();  // the loop runs' diagnostic lines
        layer->read_into_layer(data, cursor, info);
        testing::internal::GetCapturedStdout();
        layer->name = name;
        layer->name_ascii = name;
    }
};

// A layer of these frames at offset -2.
inline ReadLayer offset_layer(const std::vector<bytes>& frames, const std::string& name) {
    ReadLayer l(frames, name);
    l.layer->frame_offset = -2;
    return l;
}

}  // namespace test
