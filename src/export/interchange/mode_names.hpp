#pragma once
// The names Python gives the layer's modes (its enumerations' member names), for the
// documents that carry them as text; "???" for a stored code that names none, as Python
// shows it.

#include <cstddef>
#include <cstdint>

#include "layer/modes.hpp"

inline const char* blend_member(blendmode_t mode) {
    const auto code = static_cast<std::int32_t>(mode);
    if (code < 0 || static_cast<std::size_t>(code) >= blend_mode_names.size()) return "???";
    return blend_mode_names[static_cast<std::size_t>(code)].member;
}

inline const char* repeat_member(repeat_t mode) {
    switch (mode) {
        case repeat_t::NONE: return "NONE";
        case repeat_t::REPEAT: return "REPEAT";
        case repeat_t::PINGPONG: return "PINGPONG";
        case repeat_t::HOLD: return "HOLD";
        default: return "???";
    }
}
