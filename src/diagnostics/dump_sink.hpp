#pragma once
// The dump's sink, one pipeline for frames and sheets alike: decode (pictures handed
// out in order on the calling thread), encode and write (on the cores of the caller's
// task arena, at most two pictures a core in flight), finish (in order: links, counts,
// progress).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "export/output/output_folder.hpp"
#include "export/png/png_writer.hpp"

// One picture on its way through the sink.
struct Picture {
    std::string name;  // the file's name in its folder
    std::string path;  // as lines and messages show it
    // Makes the PNG on any core; unset: nothing to write (no pixels).
    std::function<PngBytes()> encode;
    // A file of the same folder that an earlier picture of this run wrote with the same
    // pixels: this one becomes a link to it (a copy where links fail), encoded only if
    // that file was not written.
    std::string same_as;
    bool counted = true;  // false: no file wanted and nothing to count

    bool written = false;
    std::string failure;  // why a wanted file was not written; "" when written or without pixels
};

struct DumpReport;

// Counts a finished picture into the report: written, without pixels, or failed.
void count_picture(const Picture& picture, DumpReport& report);

class PictureSink {
public:
    // The next picture in order, nullptr at the end; throws to end the run after the
    // pictures under way.
    using Decode = std::function<std::shared_ptr<Picture>()>;
    // Told of each picture, in order, once it is written (or has failed).
    using Finish = std::function<void(const Picture&)>;

    PictureSink(const OutputFolder& folder, const WriteOptions& options) : folder_(folder), options_(options) {}

    // Runs the pipeline until `decode` gives nullptr; rethrows what `decode` threw.
    void run(const Decode& decode, const Finish& finish) const;

private:
    void encode_and_write(Picture& picture) const;
    void link(Picture& picture) const;

    const OutputFolder& folder_;
    WriteOptions options_;
};
