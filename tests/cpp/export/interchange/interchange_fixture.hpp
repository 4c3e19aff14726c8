#pragma once
// A clip of two layers of a 2 x 1 project for the interchange tests: "Ink" shows drawings
// 1, 2, 1 (stored twice, identical) from position 0, held after; "Paint" one drawing at
// position 2 only. Frames are read through a frame source per layer.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/clip.hpp"
#include "data/file_info.hpp"
#include "export/frames/frame_source.hpp"
#include "export/interchange/clip_export.hpp"
#include "support/read_layer.hpp"

namespace test {

struct InterchangeClip {
    ReadLayer ink{{stored_frame(1), stored_frame(2), stored_frame(1)}, "Ink"};
    ReadLayer paint{{stored_frame(7)}, "Paint"};
    FileInfo info;
    Clip clip;
    std::vector<std::shared_ptr<LayerFrameSource>> sources;

    InterchangeClip() {
        ink.layer->repeat_out_type = repeat_t::HOLD;
        paint.layer->frame_offset = 2;
        paint.layer->layer_index = 1;
        info = ink.info;
        info.fps = 12.0;
        clip.name = "Scene";
        clip.layers = {ink.layer, paint.layer};
    }

    // The export of positions [first, first + count).
    ClipExport request(std::int64_t first, std::uint64_t count) {
        ClipExport r;
        r.info = &info;
        r.clip = &clip;
        r.span = PositionSpan::between(first, first + static_cast<std::int64_t>(count) - 1);
        r.app_version = "1.2.3";
        r.fetch_for = [this](Layer& layer) -> FrameFetch {
            auto source = std::make_shared<LayerFrameSource>(layer);
            sources.push_back(source);
            return [source](std::int64_t position) { return source->at(position).pixels; };
        };
        return r;
    }
};

// An empty folder of its own below the temporary folder, removed afterwards.
class TemporaryFolder {
public:
    TemporaryFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("vorlen_interchange_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace test
