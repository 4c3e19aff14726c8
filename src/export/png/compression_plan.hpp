#pragma once
// What each --compression setting does with the rows it encodes: which filters it
// weighs and how it deflates what they give (figures in png_writer.hpp).

#include <cstddef>

#include "export/png/deflate_strips.hpp"
#include "export/png/row_filters.hpp"

namespace png {

// The filters and the deflater for the rows of one picture.
struct RowPlan {
    PngFilters filters;
    DeflateStage stage;
};

// The plan for a picture of `rows` rows: settings that name filters and a level are
// taken as they are; the rest are chosen by trying the rows.
RowPlan plan_rows(const RowSource& source, std::size_t rows, const PngSettings& settings);

}  // namespace png
