#pragma once
// Shared checks for the record tests.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace test {

using tokens = std::vector<std::string>;

// Building Record from the tokens fails with the variant access error.
template <typename Record>
void expect_wrong_kind(const tokens& block) {
    try {
        Record record(block);
        ADD_FAILURE() << "no exception";
    } catch (const std::bad_variant_access& e) {
        EXPECT_STREQ(e.what(), "std::get: wrong index for variant");
    }
}

// print_info writes exactly info_text to standard output.
template <typename Record>
void expect_prints_info_text(const Record& record) {
    testing::internal::CaptureStdout();
    record.print_info();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), record.info_text());
}

}  // namespace test
