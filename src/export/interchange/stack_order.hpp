#pragma once
// Which of a clip's layers lies on top. The file does not say; every output that stacks
// layers (the Open Cel Animation document, the exchange timesheet, the editorial
// timeline) follows this one rule: the first stored layer lies at the bottom, each later
// one above the one before.

#include <cstddef>
#include <vector>

class Clip;

// The clip's layer indices (stored order, 0 first) from the bottom of the stack to its top.
std::vector<std::size_t> stack_order(const Clip& clip);
