#pragma once
// One opened project: the project-wide records and the tree of clips and layers,
// built by one front-to-back pass over the mapped file. Frame entries keep spans
// into the mapping, which the owner must keep mapped while frames may be decoded.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/limits.hpp"
#include "container/byte_reader.hpp"
#include "container/mmap.hpp"
#include "data/clip.hpp"
#include "data/file_info.hpp"
#include "data/shot.hpp"
#include "data/thumb_info.hpp"

class File {
public:
    std::size_t cursor = 0;
    FileInfo info;
    ThumbInfo thumb_info;
    Shot shot;
    std::vector<Clip*> clips;  // owned; deleted by the destructor

    // Both throw not_a_project_error when the data holds no information header block.
    // A File made from a mapping remembers it, for check_mapping_unchanged.
    explicit File(const mio::mmap_source& mapping);
    explicit File(byte_span data);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Reads every clip and its layers from the cursor on; returns the last end-of-layer code.
    int clip_cycle(byte_span data);
    void print_layers() const;
    // The listing print_layers prints, one text at a time (without its line break), of
    // the clips and layers the filters admit: each clip's record, then for each of its
    // layers the layer's name and record.
    void list_layers(const std::function<bool(const Clip&)>& clip_shown,
                     const std::function<bool(const Layer&)>& layer_shown,
                     const std::function<void(const std::string&)>& text) const;

    // Frame dumps to PNG files below `base` (the current directory by default).
    void dump_file(const std::filesystem::path& base = ".");
    void dump_file_mark(const std::filesystem::path& base = ".");

    // width x height x 4 of the project; throws format_error above max_frame_bytes.
    std::size_t frame_bytes() const;

    // Throws file_changed_error (without a path) when the mapping this File was made
    // from no longer has its size, or a read of it found pages with no bytes: decoding
    // from it could read zeros. Does nothing for a File made from bytes or a mapping
    // that is closed.
    void check_mapping_unchanged() const;

private:
    const mio::mmap_source* mapping_ = nullptr;
    void release_clips() noexcept;
};
