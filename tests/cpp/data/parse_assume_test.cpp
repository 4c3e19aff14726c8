/*
 * Pins down how a token is sorted into text, 32-bit integer or real, and how parse_assume then
 * insists on one of the two number kinds. The table runs through classify and, for numbers,
 * through parse_assume, so both must agree. The remaining tests fix the digit-by-digit arithmetic
 * of reals and the exception thrown for the wrong kind.
 */
#include "data/parse_assume.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

namespace {

// The order follows the alternatives of the parsed variant: index 0 is text, 1 integer and 2 real.
enum class kind { text, integer, real };

struct classify_case {
    std::string token;
    kind expected_kind;
    std::int32_t integer = 0;
    double real = 0.0;
};

// A number is one optional sign followed by digits, commas and at most one dot; the dot makes it
// real. Commas are dropped wherever they stand, so "12,5" is 125, and a token without digits such
// as "-" counts as zero. For the wrap, 3000000000 - 4294967296 gives -1294967296.
const std::vector<classify_case> classify_cases = {
    {"42", kind::integer, 42},
    {"-7", kind::integer, -7},
    {"+3", kind::integer, 3},
    {"007", kind::integer, 7},
    {"0", kind::integer, 0},
    {"-0", kind::integer, 0},
    {"+0", kind::integer, 0},
    {"1,024", kind::integer, 1024},
    {"12,5", kind::integer, 125},
    {"-", kind::integer, 0},
    {"+", kind::integer, 0},
    {",", kind::integer, 0},
    {",,,", kind::integer, 0},
    {"-,5,", kind::integer, -5},
    {"2,147,483,647", kind::integer, 2147483647},
    {"-2147483648", kind::integer, INT32_MIN},
    // Past the 32-bit range the accumulator wraps modulo 2^32.
    {"2147483648", kind::integer, INT32_MIN},
    {"3000000000", kind::integer, -1294967296},
    {"4294967297", kind::integer, 1},
    {"99999999999999999999", kind::integer, 1661992959},
    {"-99999999999999999999", kind::integer, -1661992959},
    {"3.5", kind::real, 0, 3.5},
    {"-0.25", kind::real, 0, -0.25},
    {"-1.5", kind::real, 0, -1.5},
    {"5.", kind::real, 0, 5.0},
    {"1.", kind::real, 0, 1.0},
    {".5", kind::real, 0, 0.5},
    {".", kind::real, 0, 0.0},
    {"-.", kind::real, 0, -0.0},
    {"1,000.5", kind::real, 0, 1000.5},
    {"0.0001", kind::real, 0, 0.0001},
    {"", kind::text},
    {"1.2.3", kind::text},
    {"..", kind::text},
    {"1e3", kind::text},
    {"1e5", kind::text},
    {"0x10", kind::text},
    {"true", kind::text},
    {"abc", kind::text},
    {" 5", kind::text},
    {"5 ", kind::text},
    {"1-2", kind::text},
    {"--1", kind::text},
    {"+-1", kind::text},
    {"5\t", kind::text},
    {"\xd9\xa3", kind::text},  // a digit of another script is no digit here
};

TEST(ParseAssume, ClassifiesEveryToken) {
    for (const auto& c : classify_cases) {
        SCOPED_TRACE("token \"" + c.token + "\"");
        const data::parsed_value value = data::classify(c.token);
        switch (c.expected_kind) {
            case kind::text:
                // The index is asserted before std::get, which would throw on another alternative
                // and end the whole table run.
                ASSERT_EQ(value.index(), 0u);
                EXPECT_EQ(std::get<std::string>(value), c.token);
                break;
            case kind::integer:
                ASSERT_EQ(value.index(), 1u);
                EXPECT_EQ(std::get<std::int32_t>(value), c.integer);
                EXPECT_EQ(data::parse_assume<int>(c.token), c.integer);
                break;
            case kind::real:
                ASSERT_EQ(value.index(), 2u);
                EXPECT_EQ(std::get<double>(value), c.real);
                // -0.0 compares equal to 0.0, so only the sign bit shows that "-." keeps its
                // minus.
                EXPECT_EQ(std::signbit(std::get<double>(value)), std::signbit(c.real));
                EXPECT_EQ(data::parse_assume<double>(c.token), c.real);
                break;
        }
    }
}

// Rounding at each added digit moves the result off the nearest double, which strtod returns.
// Switching to a library conversion would change parsed values, and this test would fail.
TEST(ParseAssume, RealIsTheDigitAccumulationNotALibraryConversion) {
    const double accumulated = data::parse_assume<double>("186.701440");
    EXPECT_EQ(accumulated, 186.70144000000002);
    EXPECT_NE(accumulated, std::strtod("186.701440", nullptr));
}

TEST(ParseAssume, WrongKindThrowsWithTheVariantMessage) {
    const auto expect_wrong_kind = [](auto parse, const std::string& token) {
        SCOPED_TRACE("token \"" + token + "\"");
        try {
            parse(token);
            ADD_FAILURE() << "no exception";
        } catch (const std::bad_variant_access& e) {
            // The wording of what() is up to the standard library, so this check ties the test to
            // one that uses this text.
            EXPECT_STREQ(e.what(), "std::get: wrong index for variant");
        }
    };
    const auto as_int = [](const std::string& t) { return data::parse_assume<int>(t); };
    const auto as_double = [](const std::string& t) { return data::parse_assume<double>(t); };

    // There is no conversion between the kinds: "1.0" is refused as an int and "1" as a double. A
    // lone "-" is missing from the first list because it is a valid integer, zero.
    for (const std::string token : {"1.0", "5.", "", " 1", "1 ", "1.2.3", "1e5", "abc"}) expect_wrong_kind(as_int, token);
    for (const std::string token : {"1", "25", "-", "", " 1", "1 ", "1.2.3", "1e5", "abc"})
        expect_wrong_kind(as_double, token);
}

}  // namespace
