/*
 * Turns a clip's layers and a list of timeline positions into the text of two sheets, JSON and
 * CSV. sheet_layers has to run first: it gives each layer its folder and its map from stored entry
 * to picture file. Both writers then ask Exposures which entry a layer shows and look that entry
 * up in the map; the JSON groups positions into runs, while the CSV asks position by position.
 * SheetLayer only points at its layer, so the clip must outlive the list. The texts are built
 * whole in memory and returned.
 */
#include "export/sheets/exposure_sheet.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "base/utf8_text.hpp"
#include "data/file_info.hpp"
#include "data/clip.hpp"
#include "export/interchange/stack_order.hpp"
#include "export/output/output_names.hpp"
#include "layer/clip_frame_range.hpp"
#include "layer/exposures.hpp"
#include "layer/layer.hpp"

namespace {

// JSON has no token for infinity or NaN, and a bare "inf" would make the whole document
// unreadable.
std::string json_number(double value) { return std::isfinite(value) ? fmt::format("{}", value) : "null"; }

std::string json_bool(bool value) { return value ? "true" : "false"; }

// The value goes in without quotes, so T must be a type that fmt prints as a JSON number; a text
// would break the syntax.
template <typename T>
std::string json_or_null(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : "null";
}

// The bytes of a text from the file as lower-case hex: the name exactly as the file
// holds it, beside the text (where bytes that are not UTF-8 show as U+FFFD).
std::string json_bytes(std::string_view text) {
    std::string hex;
    // Two digits a byte and the two quotes.
    hex.reserve(2 * text.size() + 2);
    hex += '"';
    // The cast gives a number from 0 to 255 whatever the sign of char: byte 0x0A becomes "0a",
    // byte 0xE9 becomes "e9".
    for (const char c : text) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
    hex += '"';
    return hex;
}

// Doubled braces are fmt's way to write one literal brace. The name is placed without quotes, as
// json_string brings its own.
std::string code_and_name(const std::string& name, std::int32_t code) {
    return fmt::format("{{\"name\": {}, \"code\": {}}}", json_string(name), code);
}

// Runs of equal exposures over the positions: Exposures::runs over each stretch of
// consecutive positions, so a gap in the positions ends a run.
std::vector<ExposureRun> position_runs(const Layer& layer, std::span<const std::int64_t> positions) {
    const Exposures exposures(layer);
    std::vector<ExposureRun> runs;
    std::size_t first = 0;
    while (first < positions.size()) {
        std::size_t end = first + 1;
        // INT64_MAX is tested before the + 1, which would otherwise overflow a signed number. A
        // repeated position also ends the stretch.
        while (end < positions.size() && positions[end - 1] != INT64_MAX && positions[end] == positions[end - 1] + 1)
            ++end;
        // Positions 3, 4, 5, 9 give the stretches (3, count 3) and (9, count 1), so an entry shown
        // at both 5 and 9 comes out as two runs.
        for (const ExposureRun& run : exposures.runs(positions[first], end - first)) runs.push_back(run);
        first = end;
    }
    return runs;
}

// sheet.layer must not be null. The runs are put together first, as the layout of the closing
// bracket depends on whether there are any.
std::string layer_json(const SheetLayer& sheet, std::span<const std::int64_t> positions) {
    const Layer& layer = *sheet.layer;
    std::string runs;
    for (const ExposureRun& run : position_runs(layer, positions)) {
        if (!runs.empty()) runs += ",";
        runs += fmt::format("\n        {{\"start\": {}, \"length\": {}, \"entry\": {}", run.start, run.length,
                            json_or_null(run.entry));
        // A run that shows nothing has a null entry and no "file" key; a run whose entry has no
        // picture in the map keeps the key with null.
        if (run.entry) {
            const auto file = sheet.files.find(*run.entry);
            runs += fmt::format(", \"file\": {}", file == sheet.files.end() ? "null" : json_string(file->second));
        }
        runs += "}";
    }
    // Arguments fill the placeholders by order alone. Two flags swapped would still compile and
    // give wrong output, so a new key needs its argument at the same place in the list.
    return fmt::format(
        "    {{\n"
        "      \"name\": {},\n"
        "      \"name_bytes\": {},\n"
        "      \"name_ascii\": {},\n"
        "      \"name_ascii_bytes\": {},\n"
        "      \"folder\": {},\n"
        "      \"index\": {},\n"
        "      \"blend_mode\": {},\n"
        "      \"opacity\": {{\"percent\": {}, \"raw\": {}}},\n"
        "      \"flags\": {{\"invisible\": {}, \"lighttable\": {}, \"stencil\": {}, \"locked\": {}, "
        "\"position_locked\": {}, \"preserve_trans\": {}}},\n"
        "      \"group\": {},\n"
        "      \"frame_offset\": {},\n"
        "      \"repeat_in\": {},\n"
        "      \"repeat_out\": {},\n"
        "      \"entries\": {},\n"
        "      \"runs\": [{}{}]\n"
        "    }}",
        json_string(layer.name), json_bytes(layer.name), json_string(layer.name_ascii), json_bytes(layer.name_ascii),
        json_string(sheet.folder), sheet.index,
        code_and_name(Layer::blendmode_t_to_str(layer.blend_mode), static_cast<std::int32_t>(layer.blend_mode)),
        json_number(layer.opacity), layer.opacity_raw, json_bool(layer.invisible), json_bool(layer.lighttable),
        json_bool(layer.stencil), json_bool(layer.locked), json_bool(layer.position_locked),
        json_bool(layer.preserve_trans), layer.group_id, layer.frame_offset,
        code_and_name(Layer::repeat_t_to_str(layer.repeat_in_type), static_cast<std::int32_t>(layer.repeat_in_type)),
        code_and_name(Layer::repeat_t_to_str(layer.repeat_out_type), static_cast<std::int32_t>(layer.repeat_out_type)),
        layer.contents.size(), runs, runs.empty() ? "" : "\n      ");
}

// A text cell: valid UTF-8 (bytes that are not become U+FFFD); a cell that a spreadsheet
// would take for a formula (it begins with "=", "+", "-", "@", a tab or a carriage
// return) gets a "'" in front, which spreadsheets show as text; quoted where it begins
// so or holds commas, quotes or line breaks.
std::string csv_field(std::string_view text) {
    // Done before the tests below, so that they judge the characters that are really written.
    std::string cell = replace_invalid_utf8(text);
    const bool formula = !cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos;
    if (formula) cell.insert(0, 1, '\'');
    // A formula cell is quoted even without a comma in it: =A1 is written as "'=A1".
    if (!formula && cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string out = "\"";
    for (const char c : cell) {
        // Inside a quoted cell a quote is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::vector<std::string> layer_folders(const Clip& clip) {
    std::vector<std::string> names;
    names.reserve(clip.layers.size());
    // A missing layer still takes a place, with an empty name, so that the result can be indexed
    // by the layer's stored number.
    for (const auto& layer : clip.layers) names.push_back(layer ? layer->name_ascii : std::string());
    return layer_folder_names(names);
}

std::vector<SheetLayer> sheet_layers(const Clip& clip, std::span<const std::int64_t> positions,
                                     const std::function<FrameFetch(Layer&)>& fetch_for,
                                     const std::function<void(const Layer&, const UniqueFrame&)>& deliver) {
    const std::vector<std::string> folders = layer_folders(clip);
    std::vector<SheetLayer> layers;
    for (std::size_t i = 0; i < clip.layers.size(); ++i) {
        // Missing layers are left out of the result, so a place in it can differ from the stored
        // number; SheetLayer::index keeps the latter.
        if (!clip.layers[i]) continue;
        Layer& layer = *clip.layers[i];
        // The lambda adds the layer, which the per-frame callback does not carry, before passing
        // the frame on.
        EntryFiles files = unique_frames(layer, positions, fetch_for(layer),
                                         [&](const UniqueFrame& frame) { deliver(layer, frame); });
        layers.push_back(SheetLayer{&layer, i, folders[i], std::move(files)});
    }
    return layers;
}

std::string exposure_json(const FileInfo& info, const Clip& clip, std::size_t clip_index,
                          std::span<const SheetLayer> layers, std::span<const std::int64_t> positions) {
    // The range comes from the clip alone, whatever positions were selected.
    const std::optional<FrameRange> range = clip_frame_range(clip);
    const std::string range_json =
        range ? fmt::format("{{\"first\": {}, \"last\": {}}}", range->first, range->last) : "null";
    // front() and back() need a non-empty span, and are the first and last only because positions
    // ascend. With gaps the count is smaller than the span: 3, 4, 5, 9 gives first 3, last 9,
    // count 4.
    const std::string selected_json =
        positions.empty() ? "null"
                          : fmt::format("{{\"first\": {}, \"last\": {}, \"count\": {}}}", positions.front(),
                                        positions.back(), positions.size());
    // Bottom layer first (stack_order): the timeline made of the sheet stacks its tracks so.
    std::map<std::size_t, const SheetLayer*> by_index;
    // Keyed by stored number, because stack_order speaks in those and not in places within
    // `layers`.
    for (const SheetLayer& layer : layers) by_index.emplace(layer.index, &layer);
    std::string layers_json;
    for (const std::size_t index : stack_order(clip)) {
        const auto layer = by_index.find(index);
        // Indexes with no sheet entry, such as those of missing layers, are passed over.
        if (layer == by_index.end()) continue;
        if (!layers_json.empty()) layers_json += ",\n";
        layers_json += layer_json(*layer->second, positions);
    }
    // Each mark is null unless its own flag is set, so one can be present without the other.
    return fmt::format(
        "{{\n"
        "  \"project\": {{\"width\": {}, \"height\": {}, \"frame_rate\": {}}},\n"
        "  \"clip\": {{\n"
        "    \"name\": {},\n"
        "    \"name_bytes\": {},\n"
        "    \"index\": {},\n"
        "    \"marks\": {{\"in\": {}, \"out\": {}}},\n"
        "    \"range\": {},\n"
        "    \"positions\": {}\n"
        "  }},\n"
        "  \"layers\": [{}{}{}]\n"
        "}}\n",
        info.width, info.height, json_number(info.fps), json_string(clip.name), json_bytes(clip.name), clip_index,
        clip.mark_in ? fmt::format("{}", clip.mark_in_pos) : "null",
        clip.mark_out ? fmt::format("{}", clip.mark_out_pos) : "null", range_json, selected_json,
        layers_json.empty() ? "" : "\n", layers_json, layers_json.empty() ? "" : "\n  ");
}

std::string exposure_csv(std::span<const SheetLayer> layers, std::span<const std::int64_t> positions) {
    std::string out = "position";
    // exposures[i] belongs to layers[i]; made once here and reused for each row.
    std::vector<Exposures> exposures;
    for (const SheetLayer& layer : layers) {
        out += ',' + csv_field(layer.layer->name);
        exposures.emplace_back(*layer.layer);
    }
    out += "\r\n";
    for (const std::int64_t position : positions) {
        // The number does not go through csv_field, which would put a "'" before the minus sign of
        // a negative position.
        out += fmt::format("{}", position);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            // Written before the lookup, so that a row has all its columns even where a layer
            // shows nothing or its entry has no file.
            out += ',';
            if (const auto entry = exposures[i].at(position)) {
                const auto file = layers[i].files.find(*entry);
                if (file != layers[i].files.end()) out += csv_field(file->second);
            }
        }
        out += "\r\n";
    }
    return out;
}
