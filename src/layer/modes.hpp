/*
 * Fixes the numbers that stand for blend and repeat modes and ties each blend mode to its two
 * spellings. The table is sorted so that a code is also its row index, which lets a reader go from
 * code to name by indexing instead of searching. A compile-time check holds that order, so a
 * misplaced row stops the build rather than showing a wrong name.
 */
#pragma once
// Stored codes of a layer's blend mode and repeat modes, and the one table of the
// blend modes' names that the layer text and the Python enumeration both read.

#include <array>
#include <cstddef>
#include <cstdint>

// The numbers are stored values: renumbering changes the meaning of existing data. A further mode
// needs a row in blend_mode_names and a larger array size too, since the check below sees only
// rows that exist. Any 32-bit value fits the type, so test a code read from data against the
// table's size before indexing.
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

// Both strings are literals and live as long as the program. They can differ by more than case:
// HARDLIGHT is shown as "Hard Light".
struct BlendModeName {
    blendmode_t code;
    const char* member;  // the enumeration member's name
    const char* text;    // as the layer's record text shows it
};

// Every stored code, in the order of the codes.
inline constexpr std::array<BlendModeName, 29> blend_mode_names = {{
    {blendmode_t::COLOR, "COLOR", "Color"},
    {blendmode_t::BEHIND, "BEHIND", "Behind"},
    {blendmode_t::ERASE, "ERASE", "Erase"},
    {blendmode_t::SHADE, "SHADE", "Shade"},
    {blendmode_t::LIGHT, "LIGHT", "Light"},
    {blendmode_t::COLORIZE, "COLORIZE", "Colorize"},
    {blendmode_t::TINT, "TINT", "Tint"},
    {blendmode_t::SATURATE2, "SATURATE2", "Saturate2"},
    {blendmode_t::VALUE, "VALUE", "Value"},
    {blendmode_t::ADD, "ADD", "Add"},
    {blendmode_t::SUB, "SUB", "Sub"},
    {blendmode_t::MULTIPLY, "MULTIPLY", "Multiply"},
    {blendmode_t::SCREEN, "SCREEN", "Screen"},
    {blendmode_t::REPLACE, "REPLACE", "Replace"},
    {blendmode_t::SUBSTITUTE, "SUBSTITUTE", "Substitute"},
    {blendmode_t::DIFFERENCE, "DIFFERENCE", "Difference"},
    {blendmode_t::DIVIDE, "DIVIDE", "Divide"},
    {blendmode_t::OVERLAY, "OVERLAY", "Overlay"},
    {blendmode_t::OVERLAY2, "OVERLAY2", "Overlay2"},
    {blendmode_t::DODGE, "DODGE", "Dodge"},
    {blendmode_t::BURN, "BURN", "Burn"},
    {blendmode_t::HARDLIGHT, "HARDLIGHT", "Hard Light"},
    {blendmode_t::SOFTLIGHT, "SOFTLIGHT", "Soft Light"},
    {blendmode_t::GRAINEXTRACT, "GRAINEXTRACT", "Grain Extract"},
    {blendmode_t::GRAINMERGE, "GRAINMERGE", "Grain Merge"},
    {blendmode_t::SUBTRACT, "SUBTRACT", "Subtract"},
    {blendmode_t::DARKENONLY, "DARKENONLY", "Darken Only"},
    {blendmode_t::LIGHTENONLY, "LIGHTENONLY", "Lighten Only"},
    {blendmode_t::ALPHADIFF, "ALPHADIFF", "Alpha Diff"},
}};

// With TINT and SATURATE2 swapped, row 6 would hold code 7 and the result is false. A forgotten
// row with the size left at 29 fails as well: the last row is zeroed, so index 28 holds code 0.
constexpr bool blend_mode_names_in_code_order() {
    for (std::size_t i = 0; i < blend_mode_names.size(); ++i)
        if (static_cast<std::size_t>(blend_mode_names[i].code) != i) return false;
    return true;
}
static_assert(blend_mode_names_in_code_order());
