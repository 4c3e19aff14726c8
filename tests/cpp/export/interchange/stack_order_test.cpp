/*
 * Checks that stack_order gives layer indices in stored order, and none for a clip without layers.
 */
#include <gtest/gtest.h>

#include "data/clip.hpp"
#include "export/interchange/stack_order.hpp"
#include "interchange_fixture.hpp"

namespace {

TEST(StackOrder, FirstStoredLayerAtTheBottom) {
    test::InterchangeClip scene;
    EXPECT_EQ(stack_order(scene.clip), (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(stack_order(Clip{}).empty());
}

}  // namespace
