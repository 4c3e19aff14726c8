#pragma once
// Where a layer's stored (DBOD or SRAW) buffers stand in its frame_to_buffer, looked
// up by the buffer's address, as a repeat entry names its target.

#include <cstdint>
#include <unordered_map>

class Layer;
class Buffer_SRAW_Repeat;

using stored_position_map = std::unordered_map<const void*, std::uint64_t>;

// Each stored buffer's position in frame_to_buffer, by address.
stored_position_map stored_positions(const Layer& layer);

// The address of the buffer a repeat shows, the key to look up in stored_position_map;
// nullptr when it shows none.
const void* shown_buffer(const Buffer_SRAW_Repeat& repeat) noexcept;
