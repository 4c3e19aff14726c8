#pragma once
// The walk over a header block's tokens shared by the records: a token that is
// one of the record's keys takes the next token as its value, converted to the
// type of the field the key names; any other token is stepped over alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "data/parse_assume.hpp"

namespace data {

template <typename Record>
using record_field = std::variant<std::string Record::*, double Record::*, bool Record::*,
                                  std::int64_t Record::*, std::uint64_t Record::*>;

// Exact, case-sensitive, whole-token match of key texts to fields.
template <typename Record>
using key_table = std::unordered_map<std::string_view, record_field<Record>>;

// Numbers are stored as 32-bit integers; wider fields take them with their
// sign, and unsigned ones keep a negative value's two's-complement pattern.
inline std::int64_t signed_value(const std::string& token) {
    return parse_assume<int>(token);
}

inline std::uint64_t unsigned_value(const std::string& token) {
    return static_cast<std::uint64_t>(signed_value(token));
}

inline bool flag_value(const std::string& token) {
    return parse_assume<int>(token) != 0;
}

inline double real_value(const std::string& token) {
    return parse_assume<double>(token);
}

template <typename Record>
void store_value(Record& record, const record_field<Record>& field, const std::string& token) {
    std::visit(
        [&](auto member) {
            using value_type = std::remove_reference_t<decltype(record.*member)>;
            if constexpr (std::is_same_v<value_type, std::string>) {
                record.*member = token;
            } else if constexpr (std::is_same_v<value_type, double>) {
                record.*member = real_value(token);
            } else if constexpr (std::is_same_v<value_type, bool>) {
                record.*member = flag_value(token);
            } else if constexpr (std::is_same_v<value_type, std::int64_t>) {
                record.*member = signed_value(token);
            } else {
                record.*member = unsigned_value(token);
            }
        },
        field);
}

// Stores the value of the key at tokens[pos] and returns the position after
// the value. A key that is the last token has no value: it is ignored and the
// returned position is the end of the list.
template <typename Record>
std::size_t take_key_value(Record& record, const record_field<Record>& field,
                           const std::vector<std::string>& tokens, std::size_t pos) {
    if (pos + 1 >= tokens.size()) return tokens.size();
    store_value(record, field, tokens[pos + 1]);
    return pos + 2;
}

// The whole walk for records whose keys each take exactly one value token.
template <typename Record>
void walk_keys(Record& record, const key_table<Record>& table, const std::vector<std::string>& tokens) {
    std::size_t pos = 0;
    while (pos < tokens.size()) {
        const auto key = table.find(tokens[pos]);
        pos = key == table.end() ? pos + 1 : take_key_value(record, key->second, tokens, pos);
    }
}

}  // namespace data
