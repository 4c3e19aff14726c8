#pragma once
// A grid frame shares the packed blocks it takes from earlier frames with them, and so
// keeps alive each storage piece it shows any block of. A piece a frame shows little
// of, once the frames that show the rest are gone, holds memory nothing shows: such
// blocks are better copied into storage of the frame's own.

#include <memory>
#include <unordered_set>

#include "buffer/frame.hpp"

// The frame with the packed blocks it shows of `releasable` storages moved into one
// storage of its own, for each such storage it shows no more than two thirds of (by
// the bytes it holds, storage_extent.hpp); nullptr when no storage qualifies (the frame
// is fine as it is). Blocks inside flat frames (rows a frame row apart) stay shared.
std::shared_ptr<const Frame> compact_blocks(const Frame& frame,
                                            const std::unordered_set<const PixelStorage*>& releasable);
