#pragma once
// Typed values of header tokens: a token is classified as text, integer or real
// in one strict pass, and handed back only if it is of the assumed kind.

#include <cstdint>
#include <string>
#include <variant>

namespace data {

// Alternatives in this order: text (the whole token), integer, real.
using parsed_value = std::variant<std::string, std::int32_t, double>;

parsed_value classify(const std::string& token);

// The token's value when it classifies as T (int or double); otherwise throws
// std::bad_variant_access ("std::get: wrong index for variant").
template <typename T>
T parse_assume(const std::string& token);

template <>
int parse_assume<int>(const std::string& token);
template <>
double parse_assume<double>(const std::string& token);

}  // namespace data
