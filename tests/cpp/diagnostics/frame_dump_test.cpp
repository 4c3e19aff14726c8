/*
 * Builds small project files in memory, dumps their frames into a temporary folder, and checks the
 * PNG files, the printed text and the returned report. Data runs from LayerSpec and the chunk
 * builders through test::project_file into a File, then through dump_file, dump_file_mark or
 * dump_project to disk, where stb_image decodes it for comparison with the pixels put in. Each
 * test keeps its data vector alive beside the File, which is built from a span that does not own
 * the bytes.
 */
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/diagnostic_sink.hpp"
#include "container/file.hpp"
#include "data/clip.hpp"
#include "diagnostics/frame_dump.hpp"
#include "layer/decode_control.hpp"
#include "layer/layer.hpp"
#include "support/project_builder.hpp"

namespace {

namespace fs = std::filesystem;
using test::bytes;
using test::header_payload;
using test::LayerSpec;

// Gives each test an empty folder named after it. SetUp clears it first, because a run that ended
// before TearDown would leave old PNGs that spoil the file counts.
class FrameDump : public testing::Test {
protected:
    void SetUp() override {
        base_ = fs::temp_directory_path() /
                ("vorlen_dump_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(base_);
        fs::create_directories(base_);
    }
    void TearDown() override { fs::remove_all(base_); }

    // Decodes a PNG written by the dump into RGBA bytes.
    static bytes read_png(const fs::path& path, int expect_w, int expect_h) {
        // Four channels are requested, so the result has w * h * 4 bytes whatever the file stores.
        // A missing or undecodable file gives an empty vector, never the 48 bytes of a 4 x 3
        // frame.
        int w = 0, h = 0, n = 0;
        unsigned char* pixels = stbi_load(path.string().c_str(), &w, &h, &n, 4);
        if (pixels == nullptr) return {};
        bytes out(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        stbi_image_free(pixels);
        EXPECT_EQ(w, expect_w);
        EXPECT_EQ(h, expect_h);
        return out;
    }

    // The iterator throws when dir does not exist, so an empty result also proves that the folder
    // was made. The order of the paths is unspecified.
    static std::vector<fs::path> pngs_below(const fs::path& dir) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.path().extension() == ".png") found.push_back(entry.path());
        return found;
    }

    fs::path base_;
};

// Every test here uses this size, so a frame is 4 * 3 * 4 = 48 bytes, the length that pixels()
// returns.
const bytes info_4x3 = header_payload({u"Width", u"4", u"Height", u"3"});
const bytes no_text = test::utf16_payload(u"");

// Each byte is seed * 31 + i * 5 modulo 256: seed 1 starts 31, 36, 41 and seed 2 starts 62, 67,
// 72. Because 31 is odd, different seeds give different first bytes, so a picture written at the
// wrong position is noticed.
bytes pixels(std::uint8_t seed) {
    bytes p(48);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(seed * 31 + i * 5);
    return p;
}

// Both names start out equal. Tests that need to tell them apart change l.name afterwards: folder
// and file names follow name_ascii, while the damage report carries name.
LayerSpec layer(std::string name, std::int32_t offset, std::vector<bytes> frames) {
    LayerSpec l;
    l.name = l.name_ascii = std::move(name);
    l.frame_offset = offset;
    l.frames = std::move(frames);
    return l;
}

TEST_F(FrameDump, WritesEveryEntryAsPngNamedByTimelinePosition) {
    const bytes f0 = pixels(1), f1 = pixels(2);
    // L1's three entries start at offset 7 and become 0007 to 0009; Neg starts at -2 and becomes
    // -0002, -0001 and 0000, with the sign in front of four digits.
    const bytes data = test::project_file(
        info_4x3, no_text, no_text,
        {{header_payload({u"Name", u"Intro"}),
          {layer("L1", 7, {test::dbod_chunk(f0), test::dbod_chunk(f1), test::repeat_chunk(0, 0)}),
           layer("Neg", -2, {test::dbod_chunk(f0), test::dbod_chunk(f0), test::dbod_chunk(f0)})}}});
    File file{std::span<const std::uint8_t>(data)};
    file.clips[0]->layers[0]->cache_layer_contents();

    testing::internal::CaptureStdout();
    file.dump_file(base_);
    const std::string out = testing::internal::GetCapturedStdout();

    const fs::path l1 = base_ / "dump_Intro" / "L1";
    EXPECT_EQ(read_png(l1 / "L1_filedump_0007.png", 4, 3), f0);
    EXPECT_EQ(read_png(l1 / "L1_filedump_0008.png", 4, 3), f1);
    EXPECT_EQ(read_png(l1 / "L1_filedump_0009.png", 4, 3), f1);  // the hold shows the last stored frame
    for (const char* n : {"-0002", "-0001", "0000"})
        EXPECT_TRUE(fs::exists(base_ / "dump_Intro" / "Neg" / ("Neg_filedump_" + std::string(n) + ".png"))) << n;

    EXPECT_EQ(out.rfind(file.info.info_text() + "Dumping all file contents...\nL1\nWriting out ", 0), 0u);
    EXPECT_NE(out.find("Writing out " + (l1 / "L1_filedump_0009.png").string() + "\n"), std::string::npos);
    // The dump drops every decoded frame, also those decoded before it began.
    for (const auto& entry : file.clips[0]->layers[0]->contents)
        EXPECT_FALSE(std::visit([](auto& b) { return b.has_buffer(); }, *entry));

    // Running it again overwrites the same files.
    testing::internal::CaptureStdout();
    file.dump_file(base_);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pngs_below(base_).size(), 6u);
}

TEST_F(FrameDump, MarkRangeFollowsRepeatModesAndWritesTheEmptyFrame) {
    // The marks -1 and 2 are both included, giving four positions around a single entry at 0. H
    // holds that entry after its end, while N keeps the default repeat mode and is blank there.
    LayerSpec held = layer("H", 0, {test::dbod_chunk(pixels(3))});
    held.repeat_out = 3;  // HOLD
    // The clip headers set mark positions without a MarkIn or MarkOut entry, and dump_file_mark
    // follows the positions all the same.
    const bytes data = test::project_file(
        info_4x3, no_text, no_text,
        {{header_payload({u"Name", u"M", u"MarkInPosition", u"-1", u"MarkOutPosition", u"2"}),
          {held, layer("N", 0, {test::dbod_chunk(pixels(4))})}},
         {header_payload({u"Name", u"Backwards", u"MarkInPosition", u"5", u"MarkOutPosition", u"3"}),
          {layer("B", 0, {test::dbod_chunk(pixels(4))})}}});
    File file{std::span<const std::uint8_t>(data)};

    testing::internal::CaptureStdout();
    file.dump_file_mark(base_);
    const std::string out = testing::internal::GetCapturedStdout();

    const fs::path h = base_ / "markin_markout_M" / "H";
    EXPECT_EQ(read_png(h / "H_filedump_-0001.png", 4, 3), bytes(48, 0));  // before the layer, NONE
    EXPECT_EQ(read_png(h / "H_filedump_0000.png", 4, 3), pixels(3));
    EXPECT_EQ(read_png(h / "H_filedump_0002.png", 4, 3), pixels(3));  // held after the layer
    EXPECT_EQ(read_png(base_ / "markin_markout_M" / "N" / "N_filedump_0002.png", 4, 3), bytes(48, 0));
    // Mark-in after mark-out writes nothing but still names the layer.
    EXPECT_TRUE(pngs_below(base_ / "markin_markout_Backwards").empty());
    EXPECT_NE(out.find("\nB\n"), std::string::npos);
}

TEST_F(FrameDump, FrameWithoutPixelsIsReportedAndSkipped) {
    // A literal packet of six pixels with only one behind it: the stream breaks.
    bytes stream(8, 0);
    // The zlib wrapping is intact, so decompression succeeds and the failure comes only when the
    // packet asks for more pixel bytes than the stream has.
    stream.insert(stream.end(), {0x05, 1, 2, 3, 4});
    const bytes broken = test::zchk_chunk("DBOD", {test::zlib_stream(stream)});
    const bytes data = test::project_file(info_4x3, no_text, no_text,
                                          {{header_payload({u"Name", u"C"}), {layer("L", 0, {broken})}}});
    File file{std::span<const std::uint8_t>(data)};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    file.dump_file(base_);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const std::string line = "Writing out " + (base_ / "dump_C" / "L" / "L_filedump_0000.png").string() + "\n";
    EXPECT_NE(out.find(line + "bad optional access\n"), std::string::npos) << out;
    EXPECT_TRUE(pngs_below(base_).empty());
}

TEST_F(FrameDump, DamagedFramesAreReportedWhereTheyAreAndCounted) {
    bytes short_stream(8, 0);  // a literal packet of six pixels with only one behind it
    short_stream.insert(short_stream.end(), {0x05, 1, 2, 3, 4});
    bytes corrupt = test::zlib_stream(test::dbod_data(pixels(2)));
    // Inverting two bytes in the middle of the compressed data makes decompression itself fail, a
    // different reason from the short packet's.
    corrupt[corrupt.size() / 2] ^= 0xFF;
    corrupt[corrupt.size() / 2 + 1] ^= 0xFF;
    LayerSpec l = layer("L", 5, {test::dbod_chunk(pixels(1)), test::zchk_chunk("DBOD", {test::zlib_stream(short_stream)}),
                                 test::zchk_chunk("DBOD", {corrupt}), test::repeat_chunk(0, 0)});
    l.name = "Line";
    const bytes data = test::project_file(info_4x3, no_text, no_text, {{header_payload({u"Name", u"C"}), {l}}});
    File file{std::span<const std::uint8_t>(data)};

    struct Seen {
        std::string clip, layer;
        std::int64_t position;
        std::string reason;
    };
    std::vector<Seen> seen;
    DumpOptions options;
    options.out = nullptr;
    options.on_damaged = [&](const DamagedFrame& d) {
        seen.push_back({d.clip != nullptr ? d.clip->name : "", d.layer.name, d.position, d.reason});
    };
    CollectingSink library_lines;
    DumpReport report;
    {
        ScopedSink sink(library_lines);
        report = dump_project(file, base_, options);
    }
    // Positions 6 and 7 are damaged, and 8 holds 7's picture; 5 is whole.
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].clip, "C");
        EXPECT_EQ(seen[i].layer, "Line");
        EXPECT_EQ(seen[i].position, static_cast<std::int64_t>(6 + i));
    }
    EXPECT_NE(seen[0].reason.find("Error reading stream"), std::string::npos) << seen[0].reason;
    EXPECT_NE(seen[1].reason.find("Decompression error"), std::string::npos) << seen[1].reason;
    // A hold has no picture data of its own to fail, so it repeats the reason of the entry it
    // shows.
    EXPECT_EQ(seen[2].reason, seen[1].reason);
    EXPECT_EQ(report.frames_damaged, 3u);
    EXPECT_TRUE(library_lines.lines().empty());  // reported, not printed as well

    // Without a handler the decoder's lines go where the caller's diagnostics go.
    DumpOptions plain;
    plain.out = nullptr;
    {
        ScopedSink sink(library_lines);
        report = dump_project(file, base_, plain);
    }
    EXPECT_EQ(report.frames_damaged, 3u);
    // The sink was still empty after the first dump, so both lines come from this one. The hold
    // counts as a damaged frame but adds no line.
    EXPECT_EQ(library_lines.lines().size(), 2u);
}

TEST_F(FrameDump, StopsBetweenFramesWhenAsked) {
    std::vector<bytes> frames;
    for (std::uint8_t i = 0; i < 20; ++i) frames.push_back(test::dbod_chunk(pixels(i)));
    const bytes data = test::project_file(info_4x3, no_text, no_text,
                                          {{header_payload({u"Name", u"C"}), {layer("L", 0, frames)}}});
    File file{std::span<const std::uint8_t>(data)};
    // The first four calls find left at 4, 3, 2 and 1 and say no; the fifth finds 0 and says stop,
    // as do later ones. The calls made per frame are not fixed here, so the test only bounds the
    // number written.
    struct StopAfter final : DecodeControl {
        int left = 4;
        bool should_stop() override { return left-- <= 0; }
    } stop;
    DumpOptions options;
    options.out = nullptr;
    options.control = &stop;
    const DumpReport report = dump_project(file, base_, options);
    EXPECT_TRUE(report.stopped);
    EXPECT_GT(report.frames_written, 0u);
    EXPECT_LT(report.frames_written, 20u);
    // A stop must not leave a file that the report does not count, nor one that is cut short.
    EXPECT_EQ(pngs_below(base_).size(), report.frames_written);
    for (const auto& png : pngs_below(base_)) EXPECT_EQ(read_png(png, 4, 3).size(), 48u) << png;
}

// Positions a layer folder holds, from its file names.
std::set<std::int64_t> positions_in(const fs::path& dir, const std::string& layer) {
    std::set<std::int64_t> found;
    const std::string prefix = layer + "_filedump_";
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // std::stoll reads the sign and digits and stops at ".png": "-0002.png" gives -2 and
        // "0007.png" gives 7, since it reads base 10 despite leading zeros. Files with another
        // prefix are left out.
        if (name.rfind(prefix, 0) == 0) found.insert(std::stoll(name.substr(prefix.size())));
    }
    return found;
}

TEST_F(FrameDump, EveryLayerCoversTheClipsSpanWhileTheFileDumpKeepsEachLayersEntries) {
    // Marks 2 to 5; layer A runs 0 to 7 past both marks, B shows 4 only.
    std::vector<bytes> eight;
    for (std::uint8_t i = 0; i < 8; ++i) eight.push_back(test::dbod_chunk(pixels(i)));
    const bytes data = test::project_file(
        info_4x3, no_text, no_text,
        {{header_payload({u"Name", u"C", u"MarkIn", u"1", u"MarkInPosition", u"2", u"MarkOut", u"1", u"MarkOutPosition",
                          u"5"}),
          {layer("A", 0, eight), layer("B", 4, {test::dbod_chunk(pixels(9))})}}});
    File file{std::span<const std::uint8_t>(data)};
    struct Case {
        const char* what;
        DumpOptions options;
        std::set<std::int64_t> a, b;
    };
    DumpOptions narrowed;
    narrowed.frames = FrameRange{4, 100};
    DumpOptions whole;
    whole.whole_layers = true;
    // B has one entry, at 4, yet by default it also gets files for 2, 3 and 5, so the layers of a
    // clip line up frame by frame. The range 4 to 100 is cut by the marks to 4 and 5. With
    // whole_layers the marks no longer limit A.
    const Case cases[] = {
        {"the clip's span", {}, {2, 3, 4, 5}, {2, 3, 4, 5}},
        {"narrowed by frames", narrowed, {4, 5}, {4, 5}},
        {"each layer's own entries", whole, {0, 1, 2, 3, 4, 5, 6, 7}, {4}},
    };
    for (Case c : cases) {
        // Without this the second case would still find positions 2 and 3 from the first.
        fs::remove_all(base_ / "dump_C");
        c.options.out = nullptr;
        const DumpReport report = dump_project(file, base_, c.options);
        EXPECT_EQ(positions_in(base_ / "dump_C" / "A", "A"), c.a) << c.what;
        EXPECT_EQ(positions_in(base_ / "dump_C" / "B", "B"), c.b) << c.what;
        EXPECT_EQ(report.frames_written, c.a.size() + c.b.size()) << c.what;
        EXPECT_TRUE(report.warnings.empty()) << c.what;
    }
}

TEST_F(FrameDump, TooManyPositionsAreRefusedAndInvertedMarksWarned) {
    // Far selects 2000000000 + 2000000000 + 1 positions, both marks included, which does not fit a
    // signed 32-bit integer. Back is inverted and selects none.
    const bytes data = test::project_file(
        info_4x3, no_text, no_text,
        {{header_payload({u"Name", u"Far", u"MarkIn", u"1", u"MarkInPosition", u"-2000000000", u"MarkOut", u"1",
                          u"MarkOutPosition", u"2000000000"}),
          {layer("L", 0, {test::dbod_chunk(pixels(1))})}},
         {header_payload({u"Name", u"Back", u"MarkIn", u"1", u"MarkInPosition", u"5", u"MarkOut", u"1",
                          u"MarkOutPosition", u"3"}),
          {layer("L", 0, {test::dbod_chunk(pixels(1))})}}});
    File file{std::span<const std::uint8_t>(data)};
    DumpOptions options;
    options.out = nullptr;
    try {
        dump_project(file, base_, options);
        FAIL() << "no error";
    } catch (const std::length_error& e) {
        EXPECT_NE(std::string(e.what()).find("clip \"Far\": 4000000001 positions selected"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("--frames"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(base_));  // refused before anything is written

    // Limiting Far to positions 0, 1 and 2 lets the dump go ahead, so the warning about Back can
    // be seen.
    options.frames = FrameRange{0, 2};
    for (const bool sheet_only : {false, true}) {
        options.mark = sheet_only;
        options.contact_sheets = options.contact_sheets_only = sheet_only;
        const DumpReport report = dump_project(file, base_, options);
        ASSERT_EQ(report.warnings.size(), 1u);
        EXPECT_EQ(report.warnings[0],
                  "clip \"Back\": its mark-out position 3 lies before its mark-in position 5; no position selected");
    }
}

TEST_F(FrameDump, LinkedHoldsShowTheSamePicturesInFewerFiles) {
    // Two drawings held, a loop, blanks before the layer, a repeat entry: every kind of hold.
    LayerSpec l = layer("L", 3, {test::dbod_chunk(pixels(1)), test::repeat_chunk(0, 0), test::dbod_chunk(pixels(2)),
                                 test::repeat_chunk(0, 0)});
    // The layer starts at 3 and has four entries, so 0 to 2 are blank, 3 to 6 are the entries, and
    // 7 to 14 run through them twice more. That makes 3 + 4 * 3 = 15 frames showing three
    // different pictures.
    l.repeat_out = 1;  // REPEAT
    const bytes data = test::project_file(
        info_4x3, no_text, no_text,
        {{header_payload({u"Name", u"C", u"MarkIn", u"1", u"MarkInPosition", u"0", u"MarkOut", u"1",
                          u"MarkOutPosition", u"14"}),
          {l}}});
    File file{std::span<const std::uint8_t>(data)};
    DumpOptions plain;
    plain.out = nullptr;
    const fs::path full = base_ / "full", linked = base_ / "linked";
    fs::create_directories(full);
    fs::create_directories(linked);
    const DumpReport plain_report = dump_project(file, full, plain);
    DumpOptions links = plain;
    links.link_holds = true;
    const DumpReport linked_report = dump_project(file, linked, links);
    EXPECT_EQ(linked_report.frames_written, plain_report.frames_written);
    EXPECT_EQ(linked_report.frames_written, 15u);

    std::set<ino_t> inodes;
    for (std::int64_t n = 0; n <= 14; ++n) {
        const std::string name = "L_filedump_" + std::string(n < 10 ? "000" : "00") + std::to_string(n) + ".png";
        const fs::path a = full / "dump_C" / "L" / name, b = linked / "dump_C" / "L" / name;
        EXPECT_EQ(read_png(b, 4, 3), read_png(a, 4, 3)) << name;
        struct stat st {};
        // lstat does not follow symbolic links, so the regular-file check rules them out. Hard
        // links to one file share an inode number, so counting inodes counts the distinct files.
        ASSERT_EQ(::lstat(b.c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        inodes.insert(st.st_ino);
    }
    EXPECT_EQ(inodes.size(), 3u);  // blank, drawing 1, drawing 2

    // Again over the same files: the links are replaced whole, nothing is left beside them.
    dump_project(file, linked, links);
    // Every directory entry is counted, not just PNGs, so a temporary file left behind would show.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(linked / "dump_C" / "L")) ++files;
    EXPECT_EQ(files, 15u);
}

TEST_F(FrameDump, NamesFromTheFileNeverLeaveTheDumpFolder) {
    // A layer named ".." becomes "__", slashes become "_", and an empty name becomes "_". The file
    // name then adds "_filedump_", which is why "___filedump_0000.png" starts with three
    // underscores.
    LayerSpec dots = layer("..", 0, {test::dbod_chunk(pixels(5))});
    LayerSpec slashes = layer("/tmp/x", 0, {test::dbod_chunk(pixels(6))});
    LayerSpec empty = layer("", 0, {test::dbod_chunk(pixels(7))});
    empty.name = "unnamed";
    const bytes data = test::project_file(
        info_4x3, no_text, no_text, {{header_payload({u"Name", u"../../escape"}), {dots, slashes, empty}}});
    File file{std::span<const std::uint8_t>(data)};
    // The dump gets a folder one level down, so a file that climbed one level out would land in
    // base_, where the walk below finds it.
    const fs::path inner = base_ / "inner";
    fs::create_directories(inner);
    testing::internal::CaptureStdout();
    file.dump_file(inner);
    testing::internal::GetCapturedStdout();

    const fs::path clip_dir = inner / "dump_.._.._escape";
    EXPECT_TRUE(fs::exists(clip_dir / "__" / "___filedump_0000.png"));
    EXPECT_TRUE(fs::exists(clip_dir / "_tmp_x" / "_tmp_x_filedump_0000.png"));
    EXPECT_TRUE(fs::exists(clip_dir / "_" / "__filedump_0000.png"));
    for (const auto& entry : fs::recursive_directory_iterator(base_)) {
        // Relative to inner, anything outside it starts with ".."; inner itself is "." and the
        // clip folder starts with "dump_".
        const std::string rel = fs::relative(entry.path(), inner).string();
        EXPECT_EQ(rel.rfind("..", 0), std::string::npos) << entry.path();
    }
    EXPECT_EQ(pngs_below(inner).size(), 3u);
}

}  // namespace
