#include "layer/storage_extent.hpp"

#include <algorithm>
#include <cstdint>

#include "base/limits.hpp"

namespace {

constexpr std::size_t page_bytes = 4096;

std::size_t whole_pages(std::size_t n) { return (n + page_bytes - 1) / page_bytes * page_bytes; }

}  // namespace

std::vector<std::pair<const PixelStorage*, std::size_t>> storage_extents(const Frame& frame) {
    const std::vector<storage_ptr>& storages = frame.storages();
    std::vector<std::pair<const PixelStorage*, std::size_t>> out;
    out.reserve(storages.size());
    for (const storage_ptr& s : storages) out.emplace_back(s.get(), s->size());
    if (!frame.is_grid()) return out;
    // Packed blocks of one storage: the end of the last one; 0 while none is seen, and
    // the whole storage once a block inside a flat frame (rows a frame row apart) is.
    std::vector<std::size_t> end(storages.size(), 0);
    std::vector<bool> whole(storages.size(), false);
    const std::size_t block_bytes = frame.block_size() * frame.block_size() * 4;
    for (std::size_t i = 0; i < frame.cell_count(); ++i) {
        const block_cell cell = frame.cell(i);
        if (cell == 0) continue;
        const storage_ptr* s = frame.storage_of(cell_pixels(cell));
        if (s == nullptr) continue;
        const auto k = static_cast<std::size_t>(s - storages.data());
        if ((cell & strided_cell) != 0) {
            whole[k] = true;
            continue;
        }
        const auto offset = static_cast<std::size_t>(cell_pixels(cell) - (*s)->data());
        end[k] = std::max(end[k], offset + block_bytes);
    }
    for (std::size_t k = 0; k < storages.size(); ++k) {
        // A storage the frame shows nothing of (its blocks overwritten) counts whole.
        if (whole[k] || end[k] == 0 || storages[k]->size() < map_threshold_bytes) continue;
        out[k].second = std::min(out[k].second, whole_pages(end[k]));
    }
    return out;
}
