#include "container/file.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "container/file_errors.hpp"
#include "container/format_error.hpp"
#include "container/header_text.hpp"
#include "container/mapping_guard.hpp"
#include "container/scanners.hpp"
#include "layer/layer.hpp"

namespace {

// The first sync marker at or after `from`, or the end of the data.
std::size_t next_marker(byte_span data, std::size_t from) {
    while (from < data.size() && !tag_at(data, from, sync_marker)) ++from;
    return from;
}

// Whether the search for the information block (second marker, from offset 0) found
// it. Any payload but an empty one tells by itself. An empty span is also what a
// failed search gives, so for it the block must be the one the search stops at:
// the first marker it meets after passing over the file's first marker (it resumes
// 5 bytes after that one), with a length of 0.
bool information_block_found(byte_span data, byte_span payload) {
    if (!payload.empty()) return true;
    const auto at = static_cast<std::size_t>(payload.data() - data.data());
    if (at < 16) return false;
    const std::size_t first = next_marker(data, 0);
    if (first >= data.size()) return false;
    return next_marker(data, first + 5) == at - 16 && read_u32_be(data, at - 8) == 0u;
}

}  // namespace

File::File(const mio::mmap_source& mapping) try : File(mapping.bytes()) {
    mapping_ = &mapping;
    // A load over a file cut short meanwhile may have read zeros where its bytes were.
    check_mapping_unchanged();
} catch (...) {
    // What the load made of those zeros is no finding about the file: its change is.
    mapping_guard::check(mapping.guard());
    throw;
}

void File::check_mapping_unchanged() const {
    if (mapping_ != nullptr && mapping_->is_open()) mapping_guard::check(mapping_->guard());
}

// The load: the information block is the second sync-marked block of the file,
// the thumbnail block the second after it, then the thumbnail image, then the shot
// block is the fifth block after that image, then the clips.
File::File(byte_span data) {
    const byte_span info_block = seek_header(data, cursor, 1, 100);
    // Without its first block the bytes are no project; a block without text is one
    // with all defaults.
    if (!information_block_found(data, info_block)) {
        throw not_a_project_error("not a Vorlen project (no information header block)");
    }
    info = FileInfo(file_read_header(info_block));
    thumb_info = ThumbInfo(file_read_header(seek_header(data, cursor, 1, 100)));
    seek_3byteimbuffer(data, cursor, 0);
    shot = Shot(file_read_header(seek_header(data, cursor, 4, 4096)));
    try {
        clip_cycle(data);
    } catch (...) {
        release_clips();
        throw;
    }
}

File::~File() { release_clips(); }

void File::release_clips() noexcept {
    for (Clip* clip : clips) {
        clip->layers.clear();
        delete clip;
    }
    clips.clear();
}

std::size_t File::frame_bytes() const {
    // A larger project is refused here instead of making every decode allocate blindly.
    const std::optional<std::size_t> bytes = checked_frame_bytes(info.width, info.height);
    if (!bytes || *bytes > max_frame_bytes) {
        throw format_error(fmt::format(
            "project image size {} x {} is larger than the largest frame this reader decodes ({} bytes)",
            info.width, info.height, max_frame_bytes));
    }
    return *bytes;
}

int File::clip_cycle(byte_span data) {
    // Every layer shows the same all-zero frame where it has none of its own.
    std::shared_ptr<EmptyFrame> empty_frame;
    int code = clip_follows;
    while (code == clip_follows) {
        const byte_span clip_header = seek_header(data, cursor, 1, 2048);
        auto clip = std::make_unique<Clip>(file_read_header(clip_header));
        seek_3bytimbuffer_XS24(data, cursor);
        std::size_t search_start = cursor;
        byte_span layer_header = seek_layer_header(data, cursor);
        // Neither a clip header nor a layer follows: the project has no (more) clips,
        // and whatever bytes remain are not read.
        if (clip_header.empty() && layer_header.empty()) return file_ends;

        clips.push_back(clip.get());
        Clip& current = *clip.release();
        const std::size_t clip_index = clips.size() - 1;
        if (!empty_frame) empty_frame = std::make_shared<EmptyFrame>(frame_bytes());
        do {
            const std::size_t layer_index = current.layers.size();
            if (layer_header.empty()) {
                throw format_error(fmt::format(
                    "layer header (LNAM, LNAW, LRHD) of clip {} \"{}\", layer {} not found after offset {}",
                    clip_index, current.name, layer_index, search_start));
            }
            auto layer = std::make_shared<Layer>(layer_header, clip_index, layer_index, empty_frame);
            current.layers.push_back(layer);
            layer->read_into_layer(data, cursor, info);
            code = seek_LEXT_UDAT_STCK_FCFG(data, cursor);
            if (code == data_ended) {
                throw format_error(fmt::format(
                    "clip {} \"{}\" runs to the end of the file without its closing chunks "
                    "(LEXT, UDAT, then LNAM or STCK, XSRC, FCFG) after layer {}",
                    clip_index, current.name, layer_index));
            }
            if (code == layer_follows) {
                search_start = cursor;
                layer_header = seek_layer_header(data, cursor);
            }
        } while (code == layer_follows);
    }
    return code;
}

void File::print_layers() const {
    const auto all = [](const auto&) { return true; };
    list_layers(all, all, [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputs("\n", stdout);
    });
}

void File::list_layers(const std::function<bool(const Clip&)>& clip_shown,
                       const std::function<bool(const Layer&)>& layer_shown,
                       const std::function<void(const std::string&)>& text) const {
    for (const Clip* clip : clips) {
        if (!clip_shown(*clip)) continue;
        text(clip->info_text());
        for (const auto& layer : clip->layers) {
            if (!layer_shown(*layer)) continue;
            text(layer->name);
            text(layer->info_text());
        }
    }
}
