// Frame dumps to PNG files, for inspection: every stored frame of every layer, or
// each clip's mark-in to mark-out range.

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "container/file.hpp"
#include "diagnostics/dump_names.hpp"
#include "diagnostics/png_writer.hpp"
#include "layer/layer.hpp"

namespace {

// Drops the layer's decoded frames when the dump of the layer ends, also by an error.
class ReleaseLayer {
public:
    explicit ReleaseLayer(Layer& layer) : layer_(layer) {}
    ReleaseLayer(const ReleaseLayer&) = delete;
    ReleaseLayer& operator=(const ReleaseLayer&) = delete;
    ~ReleaseLayer() { layer_.clear_layer_contents(); }

private:
    Layer& layer_;
};

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// Writes the frame at timeline position n of the layer, or reports that it has no pixels.
void dump_one_frame(Layer& layer, const std::string& tag, const std::string& layer_dir, const FileInfo& info,
                    std::int64_t n) {
    const std::string file_name =
        (std::filesystem::path(layer_dir) /
         fmt::format("{}_{}_{}.png", safe_path_component(layer.name_ascii), tag, pad_frame_number(n)))
            .string();
    print_line("Writing out " + file_name);
    const frame_cache* frame = layer.get_cache_at_frame(n);
    if (frame == nullptr || !frame->has_value()) {
        print_line("bad optional access");
        return;
    }
    write_frame_png(file_name, info.width, info.height, **frame);
}

void dump_clips(File& file, const std::filesystem::path& base, const char* label, bool marked) {
    file.info.print_info();
    print_line("Dumping all file contents...");
    for (Clip* clip : file.clips) {
        const std::filesystem::path clip_dir = base / safe_path_component(fmt::format("{}_{}", label, clip->name));
        std::filesystem::create_directory(clip_dir);
        for (const auto& layer : clip->layers) {
            file.check_mapping_unchanged();
            print_line(layer->name);
            const std::string layer_dir = (clip_dir / safe_path_component(layer->name_ascii)).string();
            if (marked) {
                layer->dump_frames_markin_markout("filedump", layer_dir, file.info, clip->mark_in_pos,
                                                  clip->mark_out_pos);
            } else {
                layer->dump_frames("filedump", layer_dir, file.info);
            }
        }
    }
}

}  // namespace

void Layer::dump_frames(const std::string& tag, const std::string& layer_dir, FileInfo& info) {
    std::filesystem::create_directory(layer_dir);
    ReleaseLayer release(*this);
    cache_layer_contents();
    // frame_offset is a 32-bit value and contents a vector, so n cannot overflow.
    for (std::size_t i = 0; i < contents.size(); ++i) {
        dump_one_frame(*this, tag, layer_dir, info, frame_offset + static_cast<std::int64_t>(i));
    }
}

void Layer::dump_frames_markin_markout(const std::string& tag, const std::string& layer_dir, FileInfo& info,
                                       const std::int64_t& mark_in, const std::int64_t& mark_out) {
    std::filesystem::create_directory(layer_dir);
    ReleaseLayer release(*this);
    cache_layer_contents();
    if (mark_in > mark_out) return;
    for (std::int64_t n = mark_in;; ++n) {
        dump_one_frame(*this, tag, layer_dir, info, n);
        if (n == mark_out) break;  // stops before n + 1 could overflow
    }
}

void File::dump_file(const std::filesystem::path& base) { dump_clips(*this, base, "dump", false); }

void File::dump_file_mark(const std::filesystem::path& base) { dump_clips(*this, base, "markin_markout", true); }
