#pragma once
// Pieces of the JSON texts the interchange outputs write: strings as the exposure sheet
// escapes them (json_string), numbers that read back exactly, lists.

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json_text.hpp"

// The shortest text that reads back as `value`; null for a value JSON cannot hold.
inline std::string json_real(double value) {
    if (!std::isfinite(value)) return "null";
    std::string text = fmt::format("{}", value);
    // A whole number keeps a ".0", so that readers see a float where the format asks for one.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

inline const char* json_bool(bool value) { return value ? "true" : "false"; }

inline std::string json_strings(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const std::string& text : texts) {
        if (out.size() > 1) out += ", ";
        out += json_string(text);
    }
    return out + "]";
}
