#include "export/output/output_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(PadFrameNumber, AtLeastFourDigitsAndTheSignInFront) {
    const struct {
        std::int64_t number;
        const char* text;
    } cases[] = {
        {0, "0000"},   {7, "0007"},     {123, "0123"},   {12345, "12345"},
        {-7, "-0007"}, {-2, "-0002"},   {-12345, "-12345"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(pad_frame_number(c.number), c.text) << c.number;
}

TEST(SafePathComponent, KeepsOrdinaryNamesAndDefusesTheRest) {
    const struct {
        std::string name;
        const char* safe;
    } cases[] = {
        {"L1", "L1"},
        {"dump_Intro", "dump_Intro"},
        {"a..b", "a..b"},
        {".hidden", ".hidden"},
        {"Ink é", "Ink é"},
        {"a/b", "a_b"},
        {"../../etc", ".._.._etc"},
        {"a\\b", "a_b"},
        {std::string("x\0y", 3), "x_y"},
        {"tab\there", "tab_here"},
        {"", "_"},
        {".", "_"},
        {"..", "__"},
        {"...", "___"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_path_component(c.name), c.safe) << c.name;
}

TEST(FolderNames, LaterClaimsOfATakenNameGetANumber) {
    FolderNames names;
    const struct {
        const char* name;
        const char* folder;
    } claims[] = {
        {"Ink", "Ink"},         {"Ink", "Ink (2)"},   {"Paint", "Paint"},         {"Ink", "Ink (3)"},
        {"Ink (2)", "Ink (2) (2)"},  // a name that looks like a given suffix is still kept apart
        {"ink", "ink"},
    };
    for (const auto& c : claims) EXPECT_EQ(names.claim(c.name), c.folder) << c.name;
    FolderNames other;
    EXPECT_EQ(other.claim("Ink"), "Ink");  // each parent folder starts afresh
}

}  // namespace
