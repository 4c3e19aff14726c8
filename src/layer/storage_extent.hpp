#pragma once
// The bytes of pixel storage a frame really holds, storage by storage. Block storage
// of an SRAW frame is taken in pieces that grow ahead of need and is written from its
// start, block after block; a large piece is mapped, so its pages past the last block
// written cost no memory. Such a piece counts up to the end of the last block a frame
// shows in it (whole pages); any other storage counts whole.

#include <cstddef>
#include <utility>
#include <vector>

#include "buffer/frame.hpp"

// (storage, bytes held) for each storage the frame keeps alive, in its order.
std::vector<std::pair<const PixelStorage*, std::size_t>> storage_extents(const Frame& frame);
