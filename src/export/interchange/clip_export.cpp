/*
 * Names the clips' folders, encodes drawings as PNG and puts finished bytes into an output folder,
 * as steps shared by the interchange writers. A writer calls check_positions before it creates
 * anything, write_drawing for each picture, and write_text last, for the document.
 */
#include "export/interchange/clip_export.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "data/clip.hpp"
#include "data/file_info.hpp"
#include "export/frames/frame_png.hpp"
#include "export/output/output_names.hpp"

std::vector<std::string> clip_folder_names(const std::vector<Clip*>& clips) {
    FolderNames names;
    std::vector<std::string> folders;
    folders.reserve(clips.size());
    // A null clip still claims a name, made from the empty text, so the result has one entry per
    // clip at the same index.
    for (const Clip* clip : clips) folders.push_back(names.claim(safe_path_component(clip ? clip->name : "")));
    return folders;
}

void write_drawing(const OutputFolder& folder, const std::string& name, const ClipExport& clip,
                   const UniqueFrame& frame) {
    const PngBytes png = encode_decoded_png(clip.info->width, clip.info->height, *frame.pixels, clip.png);
    folder.write_file(name, png.bytes(), clip.write);
}

void write_text(const OutputFolder& folder, const std::string& name, const std::string& text,
                const WriteOptions& options) {
    folder.write_file(name, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, options);
}

void check_positions(const ClipExport& clip) {
    if (clip.span.empty())
        throw std::length_error(fmt::format("clip \"{}\" shows no positions: nothing to export", clip.clip->name));
}
