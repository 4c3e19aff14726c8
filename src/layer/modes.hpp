#pragma once
// Stored codes of a layer's blend mode and repeat modes.

#include <cstdint>

enum class blendmode_t : std::int32_t {
    COLOR = 0,
    BEHIND = 1,
    ERASE = 2,
    SHADE = 3,
    LIGHT = 4,
    COLORIZE = 5,
    TINT = 6,
    SATURATE2 = 7,
    VALUE = 8,
    ADD = 9,
    SUB = 10,
    MULTIPLY = 11,
    SCREEN = 12,
    REPLACE = 13,
    SUBSTITUTE = 14,
    DIFFERENCE = 15,
    DIVIDE = 16,
    OVERLAY = 17,
    OVERLAY2 = 18,
    DODGE = 19,
    BURN = 20,
    HARDLIGHT = 21,
    SOFTLIGHT = 22,
    GRAINEXTRACT = 23,
    GRAINMERGE = 24,
    SUBTRACT = 25,
    DARKENONLY = 26,
    LIGHTENONLY = 27,
    ALPHADIFF = 28,
};

enum class repeat_t : std::int32_t {
    NONE = 0,
    REPEAT = 1,
    PINGPONG = 2,
    HOLD = 3,
};
