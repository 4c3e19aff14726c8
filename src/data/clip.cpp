/*
 * Fills a Clip from string tokens and turns it back into readable text. The constructor passes the
 * object, a shared table of keys and member pointers, and the tokens to data::walk_keys.
 * info_text() builds the listing and print_info() writes it to stdout.
 */
#include "data/clip.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "data/key_walk.hpp"
#include "data/text_format.hpp"

namespace {

// A key reaches its member only through this table, so a new field needs an entry here as well as
// a place in info_text().
const data::key_table<Clip>& clip_keys() {
    // Built once, on first use; never freed.
    static const auto* const table = new data::key_table<Clip>{
        {"Name", &Clip::name},
        {"Dialog", &Clip::dialog},
        {"Action", &Clip::action},
        {"Note", &Clip::note},
        {"DialogSize", &Clip::dialog_size},
        {"ActionSize", &Clip::action_size},
        {"NoteSize", &Clip::note_size},
        {"MarkIn", &Clip::mark_in},
        {"MarkInPosition", &Clip::mark_in_pos},
        {"MarkOut", &Clip::mark_out},
        {"MarkOutPosition", &Clip::mark_out_pos},
        {"Hidden", &Clip::hidden},
        {"ColorIdx", &Clip::color_idx},
    };
    return *table;
}

}  // namespace

Clip::Clip(const std::vector<std::string>& tokens) {
    data::walk_keys(*this, clip_keys(), tokens);
}

std::string Clip::info_text() const {
    // Arguments fill the placeholders by position: swapping name and dialog would still compile
    // but print each under the other's label.
    return fmt::format(
        "Clip:\nName: {}\nDialog: {}\nAction: {}\nNote: {}\nDialog Size : {}\nAction Size: {}\nNote Size: {}\n"
        "Mark In: {}\nMark In Position: {}\nMark Out: {}\nMark Out Position: {}\nHidden: {} \nColor Index: {}\n",
        name, dialog, action, note, data::format_double(dialog_size), data::format_double(action_size),
        data::format_double(note_size), data::format_flag(mark_in), mark_in_pos, data::format_flag(mark_out),
        mark_out_pos, data::format_flag(hidden), color_idx);
}

void Clip::print_info() const {
    const std::string text = info_text();
    // Writing by size keeps text after a zero byte in a name, where fputs would stop.
    std::fwrite(text.data(), 1, text.size(), stdout);
}
