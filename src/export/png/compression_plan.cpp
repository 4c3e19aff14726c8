#include "export/png/compression_plan.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "export/png/repeat_distance.hpp"

namespace png {

namespace {

// Each compression's settings, in one place (figures in png_writer.hpp).
struct CompressionPlan {
    DeflateStage unfiltered;  // line art: long runs of zeros and of one colour
    DeflateStage flat;        // unfiltered flat fills, where igzip's matches cost far more
    DeflateStage filtered;    // grain and gradients
    // `default`: the deflater that searches matches, for rows where the others find too
    // few (scanned paper, rendered light); level 0 for none.
    DeflateStage searched{Deflater::libdeflate, 0};
};

CompressionPlan plan_for(PngCompression compression) {
    const DeflateStage near{Deflater::huffman, 0};
    switch (compression) {
        case PngCompression::fast:
            return {{Deflater::igzip, 2}, near, near};
        case PngCompression::standard:
            return {{Deflater::igzip, 2, 2, 3}, near, near, {Deflater::libdeflate, 4}};
        case PngCompression::small:
            break;
    }
    return {{Deflater::libdeflate, 6}, near, {Deflater::libdeflate, 12}};
}

// Filtered rows that the near-match coder keeps a third of or more are noise (grain
// keeps two fifths): `fast` and `default` filter them by `average` (within 0.3% of
// `adaptive` on painted frames), and `default` searches no matches in them. Other rows
// are also weighed under `paeth`, which codes soft colour (washes) a sixth smaller.
constexpr std::size_t noise_ratio = 3;
// The filter `default` weighs for the searching deflater beside the one chosen: `sub`,
// whose runs along a row of smooth colour it matches best.
constexpr PngFilters searched_filter = PngFilters::sub;
// `default` searches matches when that saves a seventh of the bytes or more on the
// sample: the other deflaters take a half to a third of its time (line art, whose strips
// of igzip and libdeflate's tail it would make some 10% smaller, stays with them). The
// sample understates what the search saves by two to three points, as each stripe
// starts without the rows above it (rendered light: 16% on the stripes, 19% on the
// whole frame).
constexpr std::size_t searched_saving = 7;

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
    DeflateStage flat = plan_for(settings.compression).flat;
    std::size_t near = std::numeric_limits<std::size_t>::max();
    if (settings.compression_level == 0) {
        flat.repeats = repeat_distances(rows, sample.bytes(), frame.row_bytes() + 1);
        near = near_match_size(rows, sample.bytes(), frame.row_bytes() + 1, flat.repeats);
    }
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
    if (near < smallest) return {PngFilters::none, flat};
    return {filters, stage_for(filters, settings)};
}

// The bytes a stage gives the sample's rows: igzip's head and libdeflate's tail as
// strip_stream cuts the frame.
std::size_t sample_size(const std::uint8_t* rows, std::size_t bytes, const DeflateStage& stage) {
    const std::size_t tail = bytes / 8 * stage.tail_eighths;
    const std::size_t head = size_of(igzip_deflate(rows, bytes - tail, stage.level, tail == 0));
    if (tail == 0 || head == std::numeric_limits<std::size_t>::max()) return head;
    const std::size_t rest = size_of(deflate_rows(rows + bytes - tail, tail, stage.tail_level, false));
    return rest == std::numeric_limits<std::size_t>::max() ? rest : head + rest;
}

// `fast` and `default` weigh three plans on the sample: unfiltered rows by igzip (line
// art, fastest), unfiltered rows by the near-match coder (flat fills, where igzip's
// output is twice the size), and filtered rows by the near-match coder (grain and
// gradients); the near-match coder also looks for matches at the rows' own repeats
// when they have some (screentones). The near-match coder takes the unfiltered rows
// only when it is clearly smaller, a fifth or more, as igzip is several times faster on line art. Rows that
// deflate unfiltered to a sixteenth of their bytes or less (strokes or fills on
// transparency) are not filtered on trial: a filter gains little there, and the trial
// costs a twentieth of such a frame's encoding. `default` then weighs libdeflate's
// searched matches on the rows chosen and on `sub`'s, and takes the smaller when it
// saves a seventh.
RowPlan choose_fast(const RowSource& frame, std::size_t height, const PngSettings& settings) {
    CompressionPlan plan = plan_for(settings.compression);
    Sample sample(frame, height);
    const std::size_t stride = frame.row_bytes() + 1;
    const std::uint8_t* rows = sample.filtered(PngFilters::none);
    const Repeats repeats = repeat_distances(rows, sample.bytes(), stride);
    plan.flat.repeats = repeats;
    plan.filtered.repeats = repeats;
    const std::size_t by_igzip = size_of(igzip_deflate(rows, sample.bytes(), 1, true));
    const std::size_t near = near_match_size(rows, sample.bytes(), stride, repeats);
    const std::size_t unfiltered = std::min(by_igzip, near);
    RowPlan chosen{PngFilters::none, near / 4 * 5 <= by_igzip ? plan.flat : plan.unfiltered};
    std::size_t chosen_size = unfiltered;
    const bool filter_trials = unfiltered > sample.bytes() / unfiltered_trial_ratio;
    if (filter_trials) {
        const std::size_t averaged = near_match_size(sample.filtered(PngFilters::average), sample.bytes(), stride, repeats);
        if (averaged < chosen_size) {
            chosen = {PngFilters::average, plan.filtered};
            chosen_size = averaged;
            if (averaged < sample.bytes() / noise_ratio) {
                const std::size_t predicted = near_match_size(sample.filtered(PngFilters::paeth), sample.bytes(), stride, repeats);
                if (predicted < chosen_size) {
                    chosen = {PngFilters::paeth, plan.filtered};
                    chosen_size = predicted;
                }
            }
        }
    }
    if (plan.searched.level == 0) return chosen;
    if (chosen.filters == PngFilters::none) {
        // Unfiltered rows whose repeats lie one byte, pixel or row back, where igzip's
        // quick matches do not save a fifth over the near-match coder (line art, flat
        // fills), leave a search little to find; and rows that deflate to a sixteenth of
        // their bytes (screentones) take the search longer than its bytes are worth.
        if (!filter_trials || by_igzip > near - near / 5) return chosen;
        // Rows for igzip with a libdeflate tail, weighed as they would be written.
        if (chosen.stage.deflater == Deflater::igzip) {
            chosen_size = std::min(chosen_size, sample_size(sample.filtered(PngFilters::none), sample.bytes(), chosen.stage));
        }
    }
    // The filters for the search: the rows chosen, and `sub`'s when filters were tried.
    std::vector<PngFilters> trials{chosen.filters};
    if (filter_trials && chosen.filters != searched_filter) trials.push_back(searched_filter);
    // Filtered rows that are noise, or that libdeflate's quickest level does not deflate
    // smaller than the near-match coder even under `sub`, hold too few repeats for a
    // search to find (grain, gradients): there its trials would cost a third of the
    // frame's encoding.
    if (chosen.filters != PngFilters::none &&
        (chosen_size >= sample.bytes() / noise_ratio ||
         size_of(deflate_rows(sample.filtered(searched_filter), sample.bytes(), 1)) >= chosen_size)) {
        return chosen;
    }
    RowPlan best = chosen;
    std::size_t best_size = chosen_size - chosen_size / searched_saving;
    for (const PngFilters filters : trials) {
        const std::size_t size = size_of(deflate_rows(sample.filtered(filters), sample.bytes(), plan.searched.level));
        if (size <= best_size) {
            best = {filters, plan.searched};
            best_size = size;
        }
    }
    return best;
}

}  // namespace

RowPlan plan_rows(const RowSource& source, std::size_t rows, const PngSettings& settings) {
    if (settings.filters != PngFilters::chosen) return {settings.filters, stage_for(settings.filters, settings)};
    return settings.compression == PngCompression::small || settings.compression_level != 0
               ? choose_small(source, rows, settings)
               : choose_fast(source, rows, settings);
}

}  // namespace png
