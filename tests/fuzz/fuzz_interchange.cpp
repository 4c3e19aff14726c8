// The interchange outputs from bytes: the listing line, and each clip's drawings and runs
// (over at most 64 positions of its frame range) as the OCA document and the XDTS sheet
// give them, every drawing's pixels read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "container/file.hpp"
#include "data/clip.hpp"
#include "export/frames/frame_source.hpp"
#include "export/interchange/clip_drawings.hpp"
#include "export/interchange/listing.hpp"
#include "export/interchange/oca.hpp"
#include "export/interchange/xdts.hpp"
#include "fuzz_outcomes.hpp"
#include "layer/clip_frame_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::completes([&] {
        File file{byte_span(data, size)};
        (void)listing_json(file, "fuzz.vorlen");
        for (const Clip* clip : file.clips) {
            const auto range = clip_frame_range(*clip);
            if (!range) continue;
            ClipExport request;
            request.info = &file.info;
            request.clip = clip;
            // At most 64 positions from the first: the span's last, with no overflow.
            const std::uint64_t count = std::min<std::uint64_t>(
                64, static_cast<std::uint64_t>(range->last) - static_cast<std::uint64_t>(range->first) + 1);
            request.span = PositionSpan::between(
                range->first, static_cast<std::int64_t>(static_cast<std::uint64_t>(range->first) + count - 1));
            request.fetch_for = [](Layer& layer) -> FrameFetch {
                auto source = std::make_shared<LayerFrameSource>(layer);
                return [source](std::int64_t position) { return source->at(position).pixels; };
            };
            const auto layers = clip_drawings(*clip, request.span, request.fetch_for,
                                              [&file](std::size_t, const std::string&, const UniqueFrame& frame) {
                                                  fuzz::read_all(*frame.pixels, file.info.width, file.info.height);
                                                  return frame.file_name;
                                              });
            (void)oca_document(request, layers);
            (void)xdts_document(request, layers);
        }
    });
    return 0;
}
