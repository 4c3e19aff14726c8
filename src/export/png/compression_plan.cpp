#include "export/png/compression_plan.hpp"

#include <limits>
#include <memory>

namespace png {

namespace {

// Each compression's settings, in one place (figures in the header).
struct CompressionPlan {
    PngFilters grain;        // the filter plan `chosen` weighs against none
    DeflateStage unfiltered;  // line art: long runs of zeros and of one colour
    DeflateStage filtered;    // grain
};

CompressionPlan plan_for(PngCompression compression) {
    switch (compression) {
        case PngCompression::fast:
            return {PngFilters::average, {Deflater::igzip, 2}, {Deflater::huffman, 0}};
        case PngCompression::standard:
            return {PngFilters::average, {Deflater::igzip, 2, 2, 3}, {Deflater::huffman, 0}};
        case PngCompression::small:
            break;
    }
    return {PngFilters::adaptive, {Deflater::libdeflate, 6}, {Deflater::libdeflate, 10}};
}

DeflateStage stage_for(PngFilters filters, const PngSettings& settings) {
    if (settings.compression_level != 0) return {Deflater::libdeflate, settings.compression_level};
    const CompressionPlan plan = plan_for(settings.compression);
    return filters == PngFilters::none ? plan.unfiltered : plan.filtered;
}

// Picks the filter plan by filtering a few stripes of rows both ways and deflating
// them: four stripes of 16 rows spread over the frame, about 6% of a 1080-row frame.
// `small` weighs them at libdeflate level 6, the others with igzip (a tenth of the cost;
// on our frames the plans differ by 30% or more, which either sees).
PngFilters choose_filters(const RowSource& frame, std::size_t height, PngCompression compression) {
    const std::size_t row_bytes = frame.row_bytes();
    constexpr std::size_t stripes = 4;
    constexpr std::size_t stripe_rows = 16;
    const bool whole = height <= stripes * stripe_rows * 2;
    const std::size_t sample_rows = whole ? height : stripes * stripe_rows;
    const std::size_t sample_bytes = sample_rows * (row_bytes + 1);
    const auto sample = std::make_unique_for_overwrite<std::uint8_t[]>(sample_bytes);
    const PngFilters grain = plan_for(compression).grain;
    std::size_t sizes[2] = {};
    for (const PngFilters filters : {PngFilters::none, grain}) {
        if (whole) {
            filter_rows(frame, 0, height, filters, sample.get());
        } else {
            for (std::size_t s = 0; s < stripes; ++s) {
                const std::size_t first = height * (2 * s + 1) / (2 * stripes) - stripe_rows / 2;
                filter_rows(frame, first, stripe_rows, filters,
                            sample.get() + s * stripe_rows * (row_bytes + 1));
            }
        }
        const Deflated stream = compression == PngCompression::small
                                    ? deflate_rows(sample.get(), sample_bytes, 6)
                                    : igzip_deflate(sample.get(), sample_bytes, 1, true);
        sizes[filters != PngFilters::none] = stream.size == 0 ? std::numeric_limits<std::size_t>::max() : stream.size;
    }
    return sizes[0] <= sizes[1] ? PngFilters::none : grain;
}

}  // namespace

RowPlan plan_rows(const RowSource& source, std::size_t rows, const PngSettings& settings) {
    const PngFilters filters = settings.filters == PngFilters::chosen
                                   ? choose_filters(source, rows, settings.compression)
                                   : settings.filters;
    return {filters, stage_for(filters, settings)};
}

}  // namespace png
