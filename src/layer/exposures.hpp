#pragma once
// Which stored frame each timeline position of a layer shows, found without decoding
// (Layer::shown_at: an entry of the contents, a repeat entry's target), as the index of
// that stored entry, and the runs of positions that show one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class Layer;

// One stretch of consecutive positions that show the same stored entry (none: nothing).
struct ExposureRun {
    std::int64_t start = 0;
    std::uint64_t length = 0;
    std::optional<std::size_t> entry;

    bool operator==(const ExposureRun&) const = default;
};

class Exposures {
public:
    // The layer's contents must outlive this object unchanged (they never change after the load).
    explicit Exposures(const Layer& layer);

    // The index in contents of the stored entry shown at this position; none where the
    // layer shows nothing (outside it with a NONE mode, a repeat without target, a
    // layer without entries).
    std::optional<std::size_t> at(std::int64_t position) const;
    // The stored entry that contents[entry] shows.
    std::optional<std::size_t> source_of(std::size_t entry) const;

    // The runs over `count` positions from `first`. Stretches before and after the
    // layer that its repeat modes fill with one picture (NONE, HOLD) are one run each,
    // found without visiting their positions.
    std::vector<ExposureRun> runs(std::int64_t first, std::uint64_t count) const;

private:
    const Layer& layer_;
};
