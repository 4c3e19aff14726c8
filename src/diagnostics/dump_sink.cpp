/*
 * Runs pictures through a three-stage pipeline: a serial stage fetches them, a parallel one
 * encodes and writes, and a serial one links and reports. Each picture carries its own outcome in
 * `written` and `failure`, so a failed write does not end the run. Links wait for the last stage,
 * where all earlier pictures are already done. The set of written names is touched only there and
 * needs no lock.
 */
#include "diagnostics/dump_sink.hpp"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>
#include <set>

#include "diagnostics/frame_dump.hpp"

void count_picture(const Picture& picture, DumpReport& report) {
    if (!picture.counted) return;
    if (picture.written) {
        ++report.frames_written;
    } else if (picture.failure.empty()) {
        ++report.frames_without_pixels;
    } else if (report.frames_failed++ == 0) {
        // Keeps the first message only, though the test above counts every failure: the first
        // finds 0 and leaves 1, the second finds 1 and leaves 2.
        report.first_failure = picture.failure;
    }
}

void PictureSink::encode_and_write(Picture& picture) const {
    // Returns with `written` false and `failure` empty, which count_picture takes as a frame
    // without pixels.
    if (!picture.encode) return;
    const PngBytes png = picture.encode();
    picture.encode = nullptr;  // lets the pixels go
    if (png.empty()) {
        picture.failure = picture.path + ": the picture could not be encoded";
        return;
    }
    try {
        folder_.write_file(picture.name, png.bytes(), options_);
        picture.written = true;
    } catch (const std::exception& e) {
        picture.failure = e.what();
    }
}

void PictureSink::link(Picture& picture) const {
    try {
        folder_.link_file(picture.same_as, picture.name, options_);
        picture.written = true;
    } catch (const std::exception& e) {
        picture.failure = e.what();
    }
}

void PictureSink::run(const Decode& decode, const Finish& finish) const {
    std::exception_ptr decode_error;
    bool finished = false;
    std::set<std::string> written;  // this run's files, which later pictures may link to
    // An arena of 8 threads gives 16 pictures, which bounds the pixels held in memory at once.
    const auto in_flight = static_cast<std::size_t>(2 * std::max(1, tbb::this_task_arena::max_concurrency()));
    using Item = std::shared_ptr<Picture>;
    tbb::parallel_pipeline(
        in_flight,
        tbb::make_filter<void, Item>(tbb::filter_mode::serial_in_order,
                                     [&](tbb::flow_control& flow) -> Item {
                                         Item picture;
                                         if (!finished) {
                                             try {
                                                 picture = decode();
                                             } catch (...) {
                                                 // Kept for later, since an exception leaving a
                                                 // filter would cancel the pictures still under way.
                                                 decode_error = std::current_exception();
                                             }
                                         }
                                         // Reached at the normal end and after a throw alike, as
                                         // `picture` stays null in both cases.
                                         if (!picture) {
                                             finished = true;
                                             flow.stop();
                                         }
                                         return picture;
                                     }) &
            tbb::make_filter<Item, Item>(tbb::filter_mode::parallel,
                                         [&](Item picture) {
                                             // Pictures with `same_as` pass through untouched,
                                             // because the file they name may still be being
                                             // written on another thread.
                                             if (picture->counted && picture->same_as.empty())
                                                 encode_and_write(*picture);
                                             return picture;
                                         }) &
            tbb::make_filter<Item, void>(tbb::filter_mode::serial_in_order, [&](Item picture) {
                // In order: the file a link names was finished before it.
                if (picture->counted && !picture->same_as.empty()) {
                    if (written.count(picture->same_as) != 0) {
                        link(*picture);
                    } else {
                        // The named file failed, so this picture is encoded here, on the serial
                        // stage, and can serve later ones as their link target.
                        encode_and_write(*picture);
                    }
                }
                // Linked and uncounted pictures never went through encode_and_write, so their
                // pixels are still held.
                picture->encode = nullptr;  // lets the pixels go
                if (picture->written) written.insert(picture->name);
                finish(*picture);
            }));
    // The pipeline has drained by now, so `finish` has been told of every picture decoded before
    // the error.
    if (decode_error) std::rethrow_exception(decode_error);
}
