/*
 * Gives the stored layer indices unchanged as the stacking order: three layers yield 0, 1, 2.
 */
#include "export/interchange/stack_order.hpp"

#include <numeric>

#include "data/clip.hpp"

std::vector<std::size_t> stack_order(const Clip& clip) {
    std::vector<std::size_t> order(clip.layers.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    return order;
}
