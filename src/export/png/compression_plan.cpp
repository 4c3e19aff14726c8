#include "export/png/compression_plan.hpp"

#include <limits>
#include <memory>

namespace png {

namespace {

// Each compression's settings, in one place (figures in png_writer.hpp).
struct CompressionPlan {
    PngFilters grain;         // the filter `fast` and `default` weigh against none
    DeflateStage unfiltered;  // line art: long runs of zeros and of one colour
    DeflateStage flat;        // unfiltered flat fills, where igzip's matches cost far more
    DeflateStage filtered;    // grain and gradients
};

CompressionPlan plan_for(PngCompression compression) {
    const DeflateStage near{Deflater::huffman, 0};
    switch (compression) {
        case PngCompression::fast:
            return {PngFilters::average, {Deflater::igzip, 2}, near, near};
        case PngCompression::standard:
            return {PngFilters::average, {Deflater::igzip, 2, 2, 3}, near, near};
        case PngCompression::small:
            break;
    }
    return {PngFilters::adaptive, {Deflater::libdeflate, 6}, near, {Deflater::libdeflate, 12}};
}

DeflateStage stage_for(PngFilters filters, const PngSettings& settings) {
    if (settings.compression_level != 0) return {Deflater::libdeflate, settings.compression_level};
    const CompressionPlan plan = plan_for(settings.compression);
    return filters == PngFilters::none ? plan.unfiltered : plan.filtered;
}

// Unfiltered rows that deflate to 1/this of their bytes or less are not filtered on trial
// by `fast` and `default`.
constexpr std::size_t unfiltered_trial_ratio = 16;

// A few stripes of rows filtered one way: four stripes of 16 rows spread over the
// frame, about 6% of a 1080-row frame; the whole frame when it is short.
class Sample {
public:
    Sample(const RowSource& frame, std::size_t height)
        : frame_(frame), height_(height), whole_(height <= stripes * stripe_rows * 2),
          bytes_((whole_ ? height : stripes * stripe_rows) * (frame.row_bytes() + 1)),
          rows_(std::make_unique_for_overwrite<std::uint8_t[]>(bytes_)) {}

    const std::uint8_t* filtered(PngFilters filters) {
        if (whole_) {
            filter_rows(frame_, 0, height_, filters, rows_.get());
            return rows_.get();
        }
        for (std::size_t s = 0; s < stripes; ++s) {
            const std::size_t first = height_ * (2 * s + 1) / (2 * stripes) - stripe_rows / 2;
            filter_rows(frame_, first, stripe_rows, filters, rows_.get() + s * stripe_rows * (frame_.row_bytes() + 1));
        }
        return rows_.get();
    }
    std::size_t bytes() const noexcept { return bytes_; }

private:
    static constexpr std::size_t stripes = 4;
    static constexpr std::size_t stripe_rows = 16;
    const RowSource& frame_;
    std::size_t height_;
    bool whole_;
    std::size_t bytes_;
    std::unique_ptr<std::uint8_t[]> rows_;
};

std::size_t size_of(const Deflated& stream) {
    return stream.size == 0 ? std::numeric_limits<std::size_t>::max() : stream.size;
}

// `small`, and any setting given a libdeflate level, weighs no filter, each filter
// over the whole frame and the filter chosen row by row at libdeflate level 6 (one
// filter for every row may deflate a percent smaller than the rows' own choices);
// `small` also weighs unfiltered rows in the near-match coder, which codes flat fills
// with a column no block covers smaller.
RowPlan choose_small(const RowSource& frame, std::size_t height, const PngSettings& settings) {
    Sample sample(frame, height);
    const std::uint8_t* rows = sample.filtered(PngFilters::none);
    const std::size_t none = size_of(deflate_rows(rows, sample.bytes(), 6));
    const std::size_t near = settings.compression_level != 0
                                 ? std::numeric_limits<std::size_t>::max()
                                 : size_of(near_match_rows(rows, sample.bytes(), frame.row_bytes() + 1, true));
    PngFilters filters = PngFilters::none;
    std::size_t smallest = none;
    for (const PngFilters trial :
         {PngFilters::adaptive, PngFilters::average, PngFilters::sub, PngFilters::up, PngFilters::paeth}) {
        const std::size_t size = size_of(deflate_rows(sample.filtered(trial), sample.bytes(), 6));
        if (size < smallest) {
            smallest = size;
            filters = trial;
        }
    }
    if (near < smallest) return {PngFilters::none, plan_for(settings.compression).flat};
    return {filters, stage_for(filters, settings)};
}

// `fast` and `default` weigh three plans on the sample: unfiltered rows by igzip (line
// art, fastest), unfiltered rows by the near-match coder (flat fills, where igzip's
// output is twice the size), and filtered rows by the near-match coder (grain and
// gradients). The near-match coder takes the unfiltered rows only when it is clearly
// smaller, a fifth or more, as igzip is several times faster on line art. Rows that
// deflate unfiltered to a sixteenth of their bytes or less (strokes or fills on
// transparency) are not filtered on trial: a filter gains little there, and the trial
// costs a twentieth of such a frame's encoding.
RowPlan choose_fast(const RowSource& frame, std::size_t height, const PngSettings& settings) {
    const CompressionPlan plan = plan_for(settings.compression);
    Sample sample(frame, height);
    const std::size_t stride = frame.row_bytes() + 1;
    const std::uint8_t* rows = sample.filtered(PngFilters::none);
    const std::size_t by_igzip = size_of(igzip_deflate(rows, sample.bytes(), 1, true));
    const std::size_t near = size_of(near_match_rows(rows, sample.bytes(), stride, true));
    const std::size_t unfiltered = std::min(by_igzip, near);
    if (unfiltered > sample.bytes() / unfiltered_trial_ratio) {
        const std::size_t filtered = size_of(near_match_rows(sample.filtered(plan.grain), sample.bytes(), stride, true));
        if (filtered < unfiltered) return {plan.grain, plan.filtered};
    }
    if (near / 4 * 5 <= by_igzip) return {PngFilters::none, plan.flat};
    return {PngFilters::none, plan.unfiltered};
}

}  // namespace

RowPlan plan_rows(const RowSource& source, std::size_t rows, const PngSettings& settings) {
    if (settings.filters != PngFilters::chosen) return {settings.filters, stage_for(settings.filters, settings)};
    return settings.compression == PngCompression::small || settings.compression_level != 0
               ? choose_small(source, rows, settings)
               : choose_fast(source, rows, settings);
}

}  // namespace png
