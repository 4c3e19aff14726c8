/*
 * Copies the blocks that a grid frame shows of thinly used storages into one new storage, and
 * builds a frame whose cells point there. A first pass over the cells adds up, per releasable
 * storage, the bytes of the distinct packed blocks shown; these sums pick the storages to move and
 * give the new one its size. A second pass copies the blocks and rewrites their cells. Both passes
 * measure a block at the index where it first shows, so the copies fill the new storage exactly.
 */
#include "layer/block_compaction.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "buffer/block_grid.hpp"
#include "layer/storage_extent.hpp"

namespace {

// Shown at most this share of what it holds: copied.
constexpr std::size_t kept_share_num = 2;
constexpr std::size_t kept_share_den = 3;

struct Shown {
    std::size_t bytes = 0;  // distinct packed blocks shown
    bool strided = false;   // a block inside a flat frame lies in it
};

// Bytes of the packed block `index` of the grid (rows cut at the bottom edge).
std::size_t packed_bytes(const Frame& frame, std::size_t index) {
    // At 4 bytes a pixel, a place of 8 rows by 8 columns gives 256; an index without a place gives
    // 0.
    const auto place = block_place(frame.width(), frame.height(), frame.block_size(), index);
    return place ? place->rows * place->cols * 4 : 0;
}

}  // namespace

std::shared_ptr<const Frame> compact_blocks(const Frame& frame,
                                            const std::unordered_set<const PixelStorage*>& releasable) {
    if (!frame.is_grid() || releasable.empty()) return nullptr;
    std::unordered_map<const PixelStorage*, Shown> shown;
    std::unordered_map<block_cell, std::size_t> first_index;  // each distinct packed block once
    for (std::size_t i = 0; i < frame.cell_count(); ++i) {
        const block_cell cell = frame.cell(i);
        if (cell == 0) continue;
        const storage_ptr* s = frame.storage_of(cell_pixels(cell));
        if (s == nullptr || !releasable.contains(s->get())) continue;
        Shown& entry = shown[s->get()];
        if ((cell & strided_cell) != 0) {
            // One strided block rules out the whole storage further down: it would stay alive for
            // that block, so copying the others would free nothing.
            entry.strided = true;
        } else if (first_index.try_emplace(cell, i).second) {
            entry.bytes += packed_bytes(frame, i);
        }
    }
    std::unordered_set<const PixelStorage*> moved;
    std::size_t moved_bytes = 0;
    for (const auto& [storage, bytes] : storage_extents(frame)) {
        auto it = shown.find(storage);
        if (it == shown.end() || it->second.strided || it->second.bytes == 0) continue;
        // Multiplied out to stay in whole numbers: of 900 bytes held, 600 shown compares 1800 with
        // 1800 and is copied, while 601 gives 1803 and stays shared.
        if (it->second.bytes * kept_share_den > bytes * kept_share_num) continue;
        moved.insert(storage);
        moved_bytes += it->second.bytes;
    }
    if (moved.empty()) return nullptr;

    auto own = std::make_shared<PixelStorage>(moved_bytes);
    std::vector<block_cell> cells(frame.cell_count());
    std::unordered_map<block_cell, block_cell> moved_to;
    std::size_t used = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const block_cell cell = frame.cell(i);
        cells[i] = cell;
        if (cell == 0 || (cell & strided_cell) != 0) continue;
        const storage_ptr* s = frame.storage_of(cell_pixels(cell));
        if (s == nullptr || !moved.contains(s->get())) continue;
        // Repeats of a cell find the address its first copy got, so a block is copied once however
        // many cells show it.
        auto [to, fresh] = moved_to.try_emplace(cell, 0);
        if (fresh) {
            // The block's bytes as its first cell places them (a repeat shows the same block).
            const std::size_t n = packed_bytes(frame, first_index.at(cell));
            std::memcpy(own->data() + used, cell_pixels(cell), n);
            to->second = reinterpret_cast<block_cell>(own->data() + used);
            used += n;
        }
        cells[i] = to->second;
    }
    std::vector<storage_ptr> storages;
    for (const storage_ptr& s : frame.storages())
        if (!moved.contains(s.get())) storages.push_back(s);
    // The cells hold raw addresses into this storage, so the frame must own it; moving the pointer
    // leaves the bytes where they are.
    storages.push_back(std::move(own));
    return std::make_shared<const Frame>(frame.width(), frame.height(), frame.block_size(), frame.fill(),
                                         std::move(cells), std::move(storages));
}
