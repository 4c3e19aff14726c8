/*
 * Reads a shot's name and drawing count through the shared key walk and renders the two as text,
 * which print_info sends to stdout.
 */
#include "data/shot.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "data/key_walk.hpp"

namespace {

const data::key_table<Shot>& shot_keys() {
    // Built once, on first use; never freed.
    static const auto* const table = new data::key_table<Shot>{
        {"Name", &Shot::name},
        {"Drawings", &Shot::drawings},
    };
    return *table;
}

}  // namespace

// A Drawings value that is not an integer token throws std::bad_variant_access out of the
// constructor.
Shot::Shot(const std::vector<std::string>& tokens) {
    data::walk_keys(*this, shot_keys(), tokens);
}

std::string Shot::info_text() const {
    return fmt::format("Shot:\nShot Name: {}\nDrawings: {}\n", name, drawings);
}

void Shot::print_info() const {
    const std::string text = info_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
}
