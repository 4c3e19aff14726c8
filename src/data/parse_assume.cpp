#include "data/parse_assume.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace data {

parsed_value classify(const std::string& token) {
    if (token.empty()) return parsed_value{std::in_place_index<0>, token};

    std::size_t pos = 0;
    bool negative = false;
    if (token[0] == '-') {
        negative = true;
        pos = 1;
    } else if (token[0] == '+') {
        pos = 1;
    }

    // The integer accumulates modulo 2^32, so an oversized token wraps
    // instead of overflowing; the real value is built digit by digit, which
    // is not always the value a library conversion of the text would give.
    std::uint32_t integer = 0;
    double real = 0.0;
    std::size_t fraction_digit = 1;
    bool integral = true;

    for (; pos < token.size(); ++pos) {
        const char c = token[pos];
        if (c == ',') continue;  // digit-group separator, wherever it stands
        if (c == '.') {
            if (!integral) return parsed_value{std::in_place_index<0>, token};
            integral = false;
            continue;
        }
        if (c < '0' || c > '9') return parsed_value{std::in_place_index<0>, token};
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (integral) {
            integer = integer * 10u + digit;
            real = real * 10.0 + digit;
        } else {
            real = real + digit / std::pow(10.0, static_cast<double>(fraction_digit));
            ++fraction_digit;
        }
    }

    if (!integral) return parsed_value{std::in_place_index<2>, (negative ? -1.0 : 1.0) * real};
    const std::uint32_t signed_pattern = negative ? 0u - integer : integer;
    return parsed_value{std::in_place_index<1>, static_cast<std::int32_t>(signed_pattern)};
}

// std::get on the wrong alternative throws std::bad_variant_access with the
// message "std::get: wrong index for variant".
template <>
int parse_assume<int>(const std::string& token) {
    return std::get<std::int32_t>(classify(token));
}

template <>
double parse_assume<double>(const std::string& token) {
    return std::get<double>(classify(token));
}

}  // namespace data
