/*
 * Builds the one-line JSON record of a project by nesting formatted pieces: listing_json joins the
 * clips, clip_json joins a clip's layers, and text, reals and flags go through the json_ helpers,
 * so quoting and non-finite numbers are settled in one place. A project that failed to open takes
 * another path: listing_error_type turns the exception into a type name, and listing_error_json
 * wraps such a name with the message.
 */
#include "export/interchange/listing.hpp"

#include <cstdint>
#include <limits>
#include <new>
#include <optional>

#include "container/file.hpp"
#include "container/file_errors.hpp"
#include "container/format_error.hpp"
#include "data/clip.hpp"
#include "data/file_info.hpp"
#include "export/interchange/json_values.hpp"
#include "export/interchange/mode_names.hpp"
#include "layer/clip_frame_range.hpp"
#include "layer/layer.hpp"
#include "layer/modes.hpp"

namespace {

std::string info_json(const FileInfo& i) {
    // Doubled braces print as single ones; each {} takes the next argument by position alone. A
    // field added to the text therefore needs its argument at the same place in the list, or the
    // later values shift to wrong keys. Text must pass through json_string, as fmt adds neither
    // quotes nor escapes.
    return fmt::format(
        "{{\"width\": {}, \"height\": {}, \"fps\": {}, \"pix_aspect_ratio\": {}, \"field_order\": {}, "
        "\"start_frame\": {}, \"uid\": {}, \"shots\": {}, \"drawings\": {}, \"info\": {}, \"notes\": {}, "
        "\"author\": {}, \"build\": {}, \"host\": {}, \"os\": {}, \"date_creation\": {}, \"date_lastchanged\": {}, "
        "\"camera_width\": {}, \"camera_height\": {}, \"camera_field_order\": {}, \"camera_fps\": {}, "
        "\"camera_pix_aspect_ratio\": {}, \"camera_aa\": {}, \"camera_show43_border\": {}, \"camera_safearea\": {}, "
        "\"camera_safearea_borderout\": {}, \"camera_safearea_borderin\": {}, \"is_locked\": {}, "
        "\"is_protected\": {}, \"password\": {}, \"save_audio_deps\": {}, \"save_video_deps\": {}, "
        "\"save_history\": {}, \"user_workduration\": {}, \"user_workchange\": {}}}",
        i.width, i.height, json_real(i.fps), json_real(i.pix_aspect_ratio), json_bool(i.field_order), i.start_frame,
        json_string(i.uid), i.shots, i.drawings, json_string(i.info), json_strings(i.notes), json_string(i.author),
        json_string(i.build), json_string(i.host), json_string(i.os), json_string(i.date_creation),
        json_string(i.date_lastchanged), i.camera_width, i.camera_height, json_bool(i.camera_field_order),
        json_real(i.camera_fps), json_real(i.camera_pix_aspect_ratio), json_bool(i.camera_aa),
        json_bool(i.camera_show43_border), json_bool(i.camera_safearea), json_real(i.camera_safearea_borderout),
        json_real(i.camera_safearea_borderin), json_bool(i.is_locked), json_bool(i.is_protected),
        json_string(i.password_mask()), json_bool(i.save_audio_deps), json_bool(i.save_video_deps),
        json_strings(i.save_history), json_real(i.user_workduration), i.user_workchange);
}

std::string layer_json(const Layer& l) {
    // Of contents and frame_to_buffer only the sizes go out, as "entries" and "stored_frames".
    // Keys and arguments pair by position here too.
    return fmt::format(
        "{{\"name\": {}, \"name_ascii\": {}, \"first_frame_num\": {}, \"frame_offset\": {}, \"frames_amount\": {}, "
        "\"blend_mode\": {}, \"repeat_in_type\": {}, \"repeat_out_type\": {}, \"group_id\": {}, \"opacity\": {}, "
        "\"invisible\": {}, \"lighttable\": {}, \"stencil\": {}, \"locked\": {}, \"position_locked\": {}, "
        "\"preserve_trans\": {}, \"entries\": {}, \"stored_frames\": {}}}",
        json_string(l.name), json_string(l.name_ascii), l.first_frame_num, l.frame_offset, l.frames_amount,
        json_string(blend_member(l.blend_mode)), json_string(repeat_member(l.repeat_in_type)),
        json_string(repeat_member(l.repeat_out_type)), l.group_id, json_real(l.opacity), json_bool(l.invisible),
        json_bool(l.lighttable), json_bool(l.stencil), json_bool(l.locked), json_bool(l.position_locked),
        json_bool(l.preserve_trans), l.contents.size(), l.frame_to_buffer.size());
}

// As Python's range: start and stop, one past the last position (which may be the
// largest 64-bit position); 0 and 0 when the clip shows none.
std::string range_json(const Clip& clip) {
    // FrameRange includes its last position, while the listing gives one past it: positions 5 to 9
    // become start 5, stop 10.
    const std::optional<FrameRange> range = clip_frame_range(clip);
    if (!range) return "{\"start\": 0, \"stop\": 0}";
    // Adding 1 to the largest signed value, 2^63 - 1, would overflow, which is undefined; that one
    // case prints 2^63 as an unsigned number instead.
    const std::string stop = range->last == std::numeric_limits<std::int64_t>::max()
                                 ? fmt::format("{}", std::uint64_t{1} << 63)
                                 : fmt::format("{}", range->last + 1);
    return fmt::format("{{\"start\": {}, \"stop\": {}}}", range->first, stop);
}

std::string clip_json(const Clip& c) {
    std::string layers;
    for (const auto& layer : c.layers) {
        // Null layers are left out, so a layer's place in the list can be lower than its index in
        // the clip.
        if (!layer) continue;
        // Testing the text built so far, not a loop index, keeps the commas right when the first
        // entries are null and skipped.
        if (!layers.empty()) layers += ", ";
        layers += layer_json(*layer);
    }
    return fmt::format(
        "{{\"name\": {}, \"dialog\": {}, \"action\": {}, \"note\": {}, \"mark_in\": {}, \"mark_in_pos\": {}, "
        "\"mark_out\": {}, \"mark_out_pos\": {}, \"hidden\": {}, \"color_idx\": {}, \"frame_range\": {}, "
        "\"layers\": [{}]}}",
        json_string(c.name), json_string(c.dialog), json_string(c.action), json_string(c.note), json_bool(c.mark_in),
        c.mark_in_pos, json_bool(c.mark_out), c.mark_out_pos, json_bool(c.hidden), c.color_idx, range_json(c), layers);
}

// A path as Python shows file names: bytes that are not UTF-8 as os.fsdecode's surrogates.
std::string path_json(const std::string& path) { return json_string(path, InvalidUtf8::surrogate_escape); }

}  // namespace

std::string listing_json(const File& file, const std::string& path) {
    std::string clips;
    for (const Clip* clip : file.clips) {
        // Null clips leave no trace in the list either, so its length can be less than that of
        // file.clips.
        if (clip == nullptr) continue;
        if (!clips.empty()) clips += ", ";
        clips += clip_json(*clip);
    }
    return fmt::format("{{\"path\": {}, \"ok\": true, \"info\": {}, \"clips\": [{}]}}", path_json(path),
                       info_json(file.info), clips);
}

std::string listing_error_json(const std::string& path, const std::string& type, const std::string& message) {
    // The run of braces at the end is one placeholder and two literal closing braces, for the
    // error object and for the line.
    return fmt::format("{{\"path\": {}, \"ok\": false, \"error\": {{\"type\": {}, \"message\": {}}}}}",
                       path_json(path), json_string(type), json_string(message));
}

std::string listing_error_type(const std::exception& error) {
    // The first cast that fits decides, so a class derived from another one tested here must stand
    // before its base. What matches none of them falls through to "RuntimeError".
    if (dynamic_cast<const not_a_project_error*>(&error) != nullptr) return "ValueError";
    if (dynamic_cast<const format_error*>(&error) != nullptr) return "RuntimeError";
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "MemoryError";
    if (dynamic_cast<const file_changed_error*>(&error) != nullptr) return "OSError";
    return "RuntimeError";
}
