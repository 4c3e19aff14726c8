// The SRAW decoder through the real decode path. Input: big-endian u16 width and
// height (1 to 128 each), then the inflated SRAW payload. The harness compresses the
// payload and stores it twice in a layer of a small in-memory project, after a DBOD
// frame and before a hold, so that block references reach an earlier stored frame,
// the frame itself and one decoded from the same records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/file.hpp"
#include "data/clip.hpp"
#include "fuzz_outcomes.hpp"
#include "layer/layer.hpp"
#include "support/project_builder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const unsigned width = 1 + (((data[0] << 8) | data[1]) % 128);
    const unsigned height = 1 + (((data[2] << 8) | data[3]) % 128);
    const test::bytes payload(data + 4, data + size);

    std::vector<std::uint8_t> first(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i * 7 / 3);
    test::LayerSpec layer;
    const test::bytes sraw = test::zchk_chunk("SRAW", {test::zlib_stream(payload, 1)});
    layer.frames = {test::dbod_chunk(first), sraw, sraw, test::repeat_chunk(1, 0)};
    auto text = [](unsigned v) {
        const std::string digits = std::to_string(v);
        return std::u16string(digits.begin(), digits.end());
    };
    const std::u16string w = text(width), h = text(height);
    const test::bytes info = test::header_payload({u"Width", w, u"Height", h});
    const test::bytes project = test::project_file(info, test::header_payload({}), test::header_payload({}),
                                                   {{test::header_payload({u"Name", u"C"}), {layer}}});

    // The project around the payload is well formed: its load must not fail.
    File file{byte_span(project)};
    Layer& decoded = *file.clips.at(0)->layers.at(0);
    fuzz::require(decoded.contents.size() == 4);
    // A block reference before the layer's first stored frame is a documented out_of_range.
    fuzz::completes([&] { decoded.cache_layer_contents(); });
    for (std::int64_t n = 0; n < 4; ++n) {
        const frame_cache* frame = decoded.get_cache_at_frame(n);
        if (frame != nullptr && frame->has_value()) fuzz::read_all(**frame, width, height);
    }
    return 0;
}
