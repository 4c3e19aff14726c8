/*
 * Turns the tokens of a header block into a FileInfo and renders that record as text. The
 * constructor walks the tokens once: it tries the two list keys first, then the table of
 * single-value keys, then the identifier marker, and steps over what is left. The member that the
 * table names decides how a value is converted, and a number of the wrong kind throws out of the
 * constructor. info_text builds the report and print_info writes that same string to stdout, so
 * the password reaches both through password_mask.
 */
#include "data/file_info.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "data/key_walk.hpp"
#include "data/parse_assume.hpp"
#include "data/text_format.hpp"

namespace {

// Keys that take one value token. "Notes" and "SaveHistory" take lists and
// are read by the walk itself.
const data::key_table<FileInfo>& file_info_keys() {
    // Built once, on first use; never freed.
    static const auto* const table = new data::key_table<FileInfo>{
        {"Width", &FileInfo::width},
        {"Height", &FileInfo::height},
        {"FrameRate", &FileInfo::fps},
        {"PixelAspectRatio", &FileInfo::pix_aspect_ratio},
        {"FieldOrder", &FileInfo::field_order},
        {"StartFrame", &FileInfo::start_frame},
        {"Shots", &FileInfo::shots},
        {"Drawings", &FileInfo::drawings},
        {"Info", &FileInfo::info},
        {"Author", &FileInfo::author},
        {"Build", &FileInfo::build},
        {"Host", &FileInfo::host},
        {"OS", &FileInfo::os},
        {"CreationDate", &FileInfo::date_creation},
        {"LastChangeDate", &FileInfo::date_lastchanged},
        {"Camera.Width", &FileInfo::camera_width},
        {"Camera.Height", &FileInfo::camera_height},
        {"Camera.FieldOrder", &FileInfo::camera_field_order},
        {"Camera.FrameRate", &FileInfo::camera_fps},
        {"Camera.PixelAspectRatio", &FileInfo::camera_pix_aspect_ratio},
        {"Camera.Antialiasing", &FileInfo::camera_aa},
        {"Camera.Show43Border", &FileInfo::camera_show43_border},
        {"Camera.SafeArea", &FileInfo::camera_safearea},
        {"Camera.SafeArea.BorderOut", &FileInfo::camera_safearea_borderout},
        {"Camera.SafeArea.BorderIn", &FileInfo::camera_safearea_borderin},
        {"Locked", &FileInfo::is_locked},
        {"Protected", &FileInfo::is_protected},
        {"Password", &FileInfo::password},
        {"SaveAudioDependencies", &FileInfo::save_audio_deps},
        {"SaveVideoDependencies", &FileInfo::save_video_deps},
        {"UserWorkDuration", &FileInfo::user_workduration},
        {"UserWorkChange", &FileInfo::user_workchange},
    };
    return *table;
}

constexpr std::string_view notes_key = "Notes";
// This is also a key in the table: it ends the notes and is then read as an ordinary key.
constexpr std::string_view notes_end = "Author";
constexpr std::string_view history_key = "SaveHistory";
// The identifier has no key: it is any other token that holds this marker.
constexpr std::string_view uid_marker = "UniqueID";

}  // namespace

// A key that comes twice keeps its last value, and a field whose key is absent keeps the default
// from the class. A real field needs a decimal point in its token: FrameRate takes "25.0", while
// "25" classifies as an integer and throws std::bad_variant_access.
FileInfo::FileInfo(const std::vector<std::string>& tokens) {
    const auto& table = file_info_keys();
    std::size_t pos = 0;
    while (pos < tokens.size()) {
        const std::string& token = tokens[pos];

        if (token == notes_key) {
            // Note lines run up to the "Author" key, or to the end of the block.
            notes.clear();
            // The inner loop leaves pos on "Author", not past it, so the next turn stores the
            // author. The tokens Notes, a, b, Author, X give the notes a and b and the author X.
            // Other keys in between, even "SaveHistory", are taken as note lines.
            ++pos;
            while (pos < tokens.size() && tokens[pos] != notes_end) notes.push_back(tokens[pos++]);
            continue;
        }

        if (token == history_key) {
            // A key without a count ends the walk before the clear, so a history read earlier
            // stays.
            if (pos + 1 >= tokens.size()) break;
            save_history.clear();
            const int count = data::parse_assume<int>(tokens[pos + 1]);
            pos += 2;
            // A negative count takes no entries; a count past the end takes what is there.
            const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
            // The check above leaves pos at most tokens.size(), so this subtraction cannot wrap. A
            // count of 5 with 3 tokens left takes 3 and ends the walk.
            const std::size_t taken = std::min(wanted, tokens.size() - pos);
            const auto first = tokens.begin() + static_cast<std::ptrdiff_t>(pos);
            save_history.assign(first, first + static_cast<std::ptrdiff_t>(taken));
            pos += taken;
            continue;
        }

        const auto key = table.find(token);
        if (key != table.end()) {
            // The returned position is past the value, so a value that looks like a key is not
            // read as one: "Info" followed by "Width" stores "Width" as the info.
            pos = data::take_key_value(*this, key->second, tokens, pos);
            continue;
        }

        // Reached just for tokens that are neither keys nor values, so a note or author holding
        // the marker does not replace uid. The last match wins.
        if (token.find(uid_marker) != std::string::npos) uid = token;
        ++pos;
    }
}

// Both results are literals, so the pointer does not depend on the record's lifetime.
const char* FileInfo::password_mask() const noexcept { return password.empty() ? "" : "********"; }

std::string FileInfo::info_text() const {
    // Placeholders are filled by position, so a new field needs its argument at the matching
    // place. Border in is passed before border out, the reverse of their order in the class.
    return fmt::format(
        "File:\nWxH: {} x {}\nFPS: {}\nPixel Aspect Ratio: {}\nField Order: {}\nStart Frame : {}\nuuid: {}\n"
        "Shots: {}\nDrawings: {}\nInfo: {}\nNotes: {}\nAuthor: {}\nBuild: {} \nHost: {}\nOS: {}\n"
        "Created / Last Changed: {} / {}\n\nCamera:\nWxH: {} x {}\nField Order: {}\nFPS: {}\n"
        "Pixel Aspect Ratio: {}\nAnti Aliasing: {}\nSafe Area: {}\nBorder in/out: {} / {}\n\nMeta:\nLocked: {}\n"
        "Protected: {}\nPassword: {}\nSave Audio Dependencies: {}\nSave Video dependencies: {}\nHistory:\n{}\n"
        "Work Duration: {}\nWork Change: {}\n",
        width, height, data::format_double(fps), data::format_double(pix_aspect_ratio), data::format_flag(field_order),
        start_frame, uid, shots, drawings, info, data::format_text_list(notes), author, build, host, os, date_creation,
        date_lastchanged, camera_width, camera_height, data::format_flag(camera_field_order),
        data::format_double(camera_fps), data::format_double(camera_pix_aspect_ratio), data::format_flag(camera_aa),
        data::format_flag(camera_safearea), data::format_double(camera_safearea_borderin),
        data::format_double(camera_safearea_borderout), data::format_flag(is_locked), data::format_flag(is_protected),
        password_mask(), data::format_flag(save_audio_deps), data::format_flag(save_video_deps),
        data::format_text_list(save_history), data::format_double(user_workduration), user_workchange);
}

void FileInfo::print_info() const {
    const std::string text = info_text();
    // Written by length, so a NUL inside a field does not cut the text short.
    std::fwrite(text.data(), 1, text.size(), stdout);
}
