#include "export/png/deflate_strips.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Leaves `word` all over the stack below the caller's frame, where the next call's locals go.
[[gnu::noinline]] void soil_stack(std::uint32_t word) {
    volatile std::uint32_t junk[65536];  // more than the compressor's stream, 80 KiB
    for (auto& w : junk) w = word;
}

[[gnu::noinline]] bytes igzip_after(std::uint32_t word, const bytes& rows, int level) {
    soil_stack(word);
    const png::Deflated out = png::igzip_deflate(rows.data(), rows.size(), level, true);
    return {out.data.get(), out.data.get() + out.size};
}

}  // namespace

// A dump's pictures are the same bytes from run to run, whatever the stack held before
// the compressor ran: rows with matches from a few bytes to the whole window back.
TEST(IgzipDeflate, SameRowsGiveTheSameStreamWhateverTheStackHeld) {
    std::mt19937 rng(5);
    bytes rows(300000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = i >= 30000 && rng() % 8 != 0 ? rows[i - 5000 - i % 3 * 9000] : static_cast<std::uint8_t>(rng() % 4);
    }
    for (const int level : {1, 2, 3}) {
        const bytes clean = igzip_after(0, rows, level);
        ASSERT_FALSE(clean.empty());
        for (const std::uint32_t word : {0x00090009u, 0x000c000cu, 0x00010001u, 0xffffffffu, 0x12345678u}) {
            EXPECT_EQ(igzip_after(word, rows, level), clean) << "level " << level << ", stack word " << std::hex << word;
        }
    }
}
