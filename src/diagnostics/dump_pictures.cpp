/*
 * Writes a layer's frames and a clip's contact sheet as PNG files. each_position and each_drawing
 * build a NextFrame, which keeps its own place and fills one Found per call. dump_layer pulls
 * frames from it, announces them, reports their damage and wraps the encoding in a Picture for
 * PictureSink; the contact sheet takes the same route as a single picture. The sink's second
 * callback counts the picture, and stops and counts gather in the DumpReport that the caller
 * passes in.
 */
#include "diagnostics/dump_pictures.hpp"

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/diagnostic_sink.hpp"
#include "container/file.hpp"
#include "diagnostics/dump_sink.hpp"
#include "export/frames/frame_png.hpp"
#include "export/frames/unique_frames.hpp"
#include "export/output/output_names.hpp"
#include "export/sheets/contact_sheet.hpp"
#include "layer/decode_control.hpp"
#include "layer/frame_reader.hpp"
#include "layer/layer.hpp"

void print_line(std::FILE* out, const std::string& text) {
    if (out == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
}

void print_writing_out(std::FILE* out, const std::string& path) { print_line(out, "Writing out " + path); }

// The result serves one pass, since its cursor and its map of first files live inside it. It holds
// the layer by reference, so the layer must outlive it, while the tag is copied.
NextFrame each_position(const Layer& layer, const std::string& tag, const PositionSpan& span, bool link_holds) {
    std::unordered_map<std::uint64_t, std::string> first_files;
    return [&layer, tag, link_holds, first_files = std::move(first_files), next = span.begin(),
            end = span.end()](LayerFrameSource& source, Found& found) mutable {
        if (next == end) return false;
        const std::int64_t n = *next++;
        found.name = frame_file_name(layer.name_ascii, tag, n);
        found.position = n;
        found.frame = source.at(n);
        if (link_holds && found.frame.pixels) {
            // The file first written for each stored frame; pixels without a stored frame
            // are the empty frame's, filed under a key no stored frame has.
            const std::uint64_t key = found.frame.shown.stored.value_or(std::numeric_limits<std::uint64_t>::max());
            // try_emplace leaves the first name in place, so repeats point to that file and not to
            // one another. If positions 1, 2 and 3 show stored frames 5, 5 and 6, position 2 names
            // the file of position 1 and position 3 gets its own.
            const auto [it, first] = first_files.try_emplace(key, found.name);
            if (!first) found.same_as = it->second;
        }
        return true;
    };
}

// Both the layer and `names` are held by reference and must outlive the result; `names` also
// collects what has been seen so far.
NextFrame each_drawing(const Layer& layer, UniqueFrameNames& names, bool pictures) {
    return [&layer, &names, pictures, next = std::size_t{0}](LayerFrameSource& source, Found& found) mutable {
        if (next == names.entries().size()) return false;
        const std::size_t entry = names.entries()[next++];
        found.position = names.position_of(entry);
        found.frame = source.at(found.position);
        // An earlier entry read again for the byte comparison was reported when it came.
        const UniqueFrame frame = names.add(entry, found.frame.pixels,
                                            [&](std::int64_t position) { return source.at(position).pixels; });
        // A result without a file name falls back to the name made from the entry itself.
        found.name = frame.file_name.empty() ? entry_file_name(layer, entry) : frame.file_name;
        found.frame.pixels = frame.pixels;  // none when an earlier entry's file holds them
        // The pixels are compared even without `pictures`, so `names` learns of duplicates
        // although nothing is written.
        found.write = pictures && !frame.same_as;
        return true;
    };
}

namespace {

// Reports the found frame's damage, in order, as the options ask.
void report_damage(const Found& found, const Layer& layer, const LayerTarget& target, const DumpListeners& to,
                   DumpReport& report) {
    const SourcedFrame& frame = found.frame;
    if (frame.damage.empty()) return;
    // Counts the frame once, however many damage lines it has.
    ++report.frames_damaged;
    if (to.options.on_damaged) {
        // The callback replaces the lines: with it set, the caller's sink gets none of them from
        // here.
        to.options.on_damaged(DamagedFrame{target.clip, layer, found.position, frame.damage});
    } else {
        for (const auto& [stream, text] : frame.lines) to.caller_sink.line(stream, text);
    }
}

}  // namespace

void dump_layer(Layer& layer, const NextFrame& next, const LayerTarget& target, const FileInfo& info,
                const DumpListeners& to, DumpReport& report) {
    const DumpOptions& options = to.options;
    LayerFrameSource source(layer, options.control);
    const std::uint64_t width = info.width;
    const std::uint64_t height = info.height;
    bool finished = false;
    std::uint64_t done = 0;
    const auto decode = [&]() -> std::shared_ptr<Picture> {
        if (finished || (options.control != nullptr && options.control->should_stop())) {
            // A stop request that comes after the last frame does not mark the report as stopped,
            // because the layer was already complete.
            report.stopped = report.stopped || !finished;
            return nullptr;
        }
        Found found;
        try {
            // If `next` throws, the assignment does not happen and finished stays false.
            // Exceptions other than decode_stopped pass on to the sink's run.
            finished = !next(source, found);
        } catch (const decode_stopped&) {
            report.stopped = true;
        }
        if (finished || report.stopped) return nullptr;
        auto picture = std::make_shared<Picture>();
        picture->name = std::move(found.name);
        picture->path = (std::filesystem::path(target.dir) / picture->name).string();
        // A repeated drawing still goes on as a picture, but uncounted: it gets no "Writing out"
        // line and its damage is reported all the same.
        picture->counted = found.write;
        picture->same_as = std::move(found.same_as);
        // Printed here, where frames are found one after another, so the listing keeps frame order
        // even when encoding does not.
        if (picture->counted) print_writing_out(options.out, picture->path);
        report_damage(found, layer, target, to, report);
        // The closure runs after this call has returned, so it takes over the pixels and copies
        // the sizes and the compression. A picture without pixels gets no closure.
        if (FramePixels pixels = std::move(found.frame.pixels)) {
            // Strips let a frame use idle cores when few frames are in flight.
            picture->encode = [pixels = std::move(pixels), width, height, compression = options.compression] {
                return encode_decoded_png(width, height, *pixels, PngSettings{.compression = compression, .strips = 0});
            };
        } else if (picture->counted) {
            // Pinned: the dump's line for a frame with no pixels (the text of
            // std::bad_optional_access); tests and callers match it.
            print_line(options.out, "bad optional access");
        }
        return picture;
    };
    PictureSink(target.folder, WriteOptions{options.sync}).run(decode, [&](const Picture& picture) {
        count_picture(picture, report);
        // done advances when the sink hands a picture back, not when it is decoded, so progress
        // follows finished pictures.
        if (to.progress != nullptr) to.progress->frame_done(++done, picture.written);
    });
}

void dump_contact_sheet(File& file, const Clip& clip, std::span<const std::size_t> layers, const PositionSpan& span,
                        const OutputFolder& base, const std::string& name, const DumpListeners& to,
                        std::size_t step, std::size_t steps, DumpReport& report) {
    const DumpOptions& options = to.options;
    if (to.progress != nullptr) to.progress->layer_started(step, steps, name, 1);
    // Also makes decode a one-shot source: the first call gives the sheet, the next gives nullptr
    // and ends the run.
    bool made = span.empty();  // nothing to show: no sheet
    bool written = false;
    const auto decode = [&]() -> std::shared_ptr<Picture> {
        if (made) return nullptr;
        made = true;
        SheetOptions sheet_options;
        // The early return above covers an empty span, so first() is asked of a span that has
        // positions.
        sheet_options.start = span.first();
        sheet_options.stop = span.stop();
        sheet_options.layers.assign(layers.begin(), layers.end());
        FrameReader reader(default_cache_bytes);  // as a project opened in Python keeps
        DecodeControl never;                      // asks for no stop
        // make_contact_sheet needs a control to refer to, so a local one stands in when the
        // options carry none.
        DecodeControl& control = options.control != nullptr ? *options.control : never;
        file.check_mapping_unchanged();
        // Shared with the encode closure, which keeps the sheet alive after decode has returned.
        auto sheet = std::make_shared<ContactSheet>();
        try {
            *sheet = make_contact_sheet(clip, file.info.width, file.info.height, reader, control, sheet_options);
        } catch (const decode_stopped&) {
            // `made` is already true, so a stopped sheet is not tried again.
            report.stopped = true;
            return nullptr;
        }
        auto picture = std::make_shared<Picture>();
        picture->name = name;
        picture->path = (base.path() / name).string();
        picture->encode = [sheet] { return encode_sheet_png(*sheet); };
        print_writing_out(options.out, picture->path);
        return picture;
    };
    PictureSink(base, WriteOptions{options.sync}).run(decode, [&](const Picture& picture) {
        count_picture(picture, report);
        written = picture.written;
    });
    if (to.progress != nullptr) {
        // An empty or stopped sheet also gets here, with written still false, so the step opened
        // by layer_started is closed.
        to.progress->frame_done(1, written);
        to.progress->layer_done();
    }
}
