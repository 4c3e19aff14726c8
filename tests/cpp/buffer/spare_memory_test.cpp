#include "buffer/spare_memory.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<std::pair<void*, std::size_t>> released;

void note_release(void* p, std::size_t n) noexcept { released.emplace_back(p, n); }

TEST(SpareMemory, KeepsWithinItsLimitHandsBackTheNewestOfASizeAndGivesBackTheOldestFirst) {
    released.clear();
    char a[1], b[1], c[1], d[1];
    SpareMemory spares(note_release, 100);
    spares.give(a, 40);
    spares.give(b, 40);
    spares.give(c, 30);  // over the limit: given back at once
    EXPECT_EQ(spares.held(), 80u);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].first, c);

    EXPECT_EQ(spares.take(30), nullptr);  // no piece of that size
    EXPECT_EQ(spares.take(40), b);        // the one kept last
    spares.give(b, 40);
    spares.give(d, 20);
    EXPECT_EQ(spares.held(), 100u);

    spares.set_limit(50);  // a and b go, oldest first; d stays
    ASSERT_EQ(released.size(), 3u);
    EXPECT_EQ(released[1].first, a);
    EXPECT_EQ(released[2].first, b);
    EXPECT_EQ(spares.held(), 20u);
    EXPECT_EQ(spares.take(20), d);

    spares.give(d, 20);
    spares.set_limit(0);  // all
    EXPECT_EQ(released.size(), 4u);
    EXPECT_EQ(spares.held(), 0u);
}

}  // namespace
