/*
 * Builds small project images in memory, loads them as a File, and compares the parsed records,
 * clips, layers, decoded pixels and final cursor with what was written. Damaged, cut and padded
 * images follow, where the test looks for the right exception type and text, or for a load that
 * carries on. The last tests write an image to a temporary file and load it through a mio mapping,
 * to cover a file that shrinks, a huge sparse tail and a stop callback. The images live in local
 * variables that outlast the File read from them.
 */
#include "container/file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "container/file_errors.hpp"
#include "container/format_error.hpp"
#include "layer/layer.hpp"
#include "support/project_builder.hpp"

namespace {

using test::bytes;
using test::ClipSpec;
using test::header_payload;
using test::LayerSpec;

// Makes count pixels of 4 bytes, where byte i is seed + i * 7 modulo 256. pixels(12, 1) gives 48
// bytes that start 1, 8, 15 and end with 74 (1 + 47 * 7 = 330, less 256). Another seed shifts the
// whole pattern, so a frame mixed up with another one shows as a difference.
bytes pixels(std::size_t count, std::uint8_t seed) {
    bytes p(count * 4);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(seed + i * 7);
    return p;
}

// The frames are finished chunks, from dbod_chunk or repeat_chunk, and not raw pixels. An empty
// vector gives a layer that has a header but no frames.
LayerSpec layer_with_frames(std::string name, std::vector<bytes> frames) {
    LayerSpec layer;
    layer.name = name;
    layer.name_ascii = name;
    layer.frames = std::move(frames);
    return layer;
}

// A 4 by 3 image has 12 pixels, so one frame takes 48 bytes. That is why the tests below call
// pixels(12, ...), and a change of size here has to be carried over to them.
const bytes info_4x3 = header_payload({u"Width", u"4", u"Height", u"3", u"FrameRate", u"25.0"});
const bytes thumb = header_payload({u"Width", u"96", u"Height", u"54", u"Type", u"3"});
const bytes shot = header_payload({u"Name", u"Shot 1", u"Drawings", u"12"});

TEST(FileLoad, ReadsRecordsFromTheirBlocks) {
    const bytes data = test::project_file(info_4x3, thumb, shot, {});
    const File file{std::span<const std::uint8_t>(data)};
    EXPECT_EQ(file.info.width, 4u);
    EXPECT_EQ(file.info.height, 3u);
    // 25.0 has an exact binary value, so comparing doubles for equality is sound here.
    EXPECT_EQ(file.info.fps, 25.0);
    EXPECT_EQ(file.thumb_info.width, 96u);
    EXPECT_EQ(file.thumb_info.type, 3u);
    EXPECT_EQ(file.shot.name, "Shot 1");
    EXPECT_EQ(file.shot.drawings, 12u);
    EXPECT_TRUE(file.clips.empty());
    // With no clips to read, the load must still have consumed the image to its last byte.
    EXPECT_EQ(file.cursor, data.size());
}

TEST(FileLoad, EmptyInformationBlockGivesDefaultsAndTheLoadGoesOn) {
    // The payload has no text, so it gives no tokens and the width keeps its default of 0. The
    // shot name checked below shows that the blocks after it are still found.
    const bytes data = test::project_file(test::utf16_payload(u""), thumb, shot, {});
    const File file{std::span<const std::uint8_t>(data)};
    EXPECT_EQ(file.info.width, 0u);
    EXPECT_EQ(file.shot.name, "Shot 1");
}

TEST(FileLoad, BuildsClipsAndLayersWithTheirIndexes) {
    const bytes f0 = pixels(12, 1), f1 = pixels(12, 2), f2 = pixels(12, 3);
    // The layers cover a list of two drawings, an empty list, and a drawing followed by a repeat
    // record. Layer D in the second clip shows that the reader moves on to the next clip instead
    // of adding to the first.
    const std::vector<ClipSpec> clips = {
        {header_payload({u"Name", u"Intro"}),
         {layer_with_frames("A", {test::dbod_chunk(f0), test::dbod_chunk(f1)}),
          layer_with_frames("B", {}),
          layer_with_frames("C", {test::dbod_chunk(f2), test::repeat_chunk(0, 0)})}},
        {header_payload({u"Name", u"Outro"}), {layer_with_frames("D", {test::dbod_chunk(f1)})}},
    };
    const bytes data = test::project_file(info_4x3, thumb, shot, clips);
    File file{std::span<const std::uint8_t>(data)};

    ASSERT_EQ(file.clips.size(), 2u);
    EXPECT_EQ(file.clips[0]->name, "Intro");
    EXPECT_EQ(file.clips[1]->name, "Outro");
    ASSERT_EQ(file.clips[0]->layers.size(), 3u);
    ASSERT_EQ(file.clips[1]->layers.size(), 1u);
    // layer_index starts again at 0 in each clip: A, B and C are 0, 1 and 2 in clip 0, while D is
    // layer 0 of clip 1.
    for (std::size_t c = 0; c < file.clips.size(); ++c) {
        for (std::size_t l = 0; l < file.clips[c]->layers.size(); ++l) {
            EXPECT_EQ(file.clips[c]->layers[l]->clip_index, c);
            EXPECT_EQ(file.clips[c]->layers[l]->layer_index, l);
        }
    }
    const Layer& a = *file.clips[0]->layers[0];
    EXPECT_EQ(a.name, "A");
    EXPECT_EQ(a.contents.size(), 2u);
    EXPECT_TRUE(file.clips[0]->layers[1]->contents.empty());
    EXPECT_EQ(file.clips[0]->layers[2]->contents.size(), 2u);
    // The repeat record counts as an entry in contents, but frame_to_buffer holds just one value
    // for the two entries.
    EXPECT_EQ(file.clips[0]->layers[2]->frame_to_buffer, std::vector<std::size_t>{0});

    // The frames decode to the pixels that were written, and all layers share one empty frame.
    Layer& c = *file.clips[0]->layers[2];
    // Fills the cache that the lookups below read from.
    c.cache_layer_contents();
    EXPECT_EQ(**c.get_cache_at_frame(0), f2);
    // Frame 1 is the repeat record. It stores no pixels of its own and must show those of frame 0.
    EXPECT_EQ(**c.get_cache_at_frame(1), f2);
    // The layer has two entries, so index 5 lies past its end. The pointers are compared, not the
    // pixels, which shows that a layer of clip 0 and a layer of clip 1 use the same empty frame
    // object.
    EXPECT_EQ(c.get_cache_at_frame(5), &file.clips[1]->layers[0]->empty_frame->get());
    EXPECT_EQ(**c.get_cache_at_frame(5), bytes(48, 0));
    EXPECT_EQ(file.frame_bytes(), 48u);
}

TEST(FileLoad, TrailingBytesAfterTheLastClip) {
    const std::vector<ClipSpec> clips = {{header_payload({u"Name", u"Only"}), {layer_with_frames("A", {})}}};
    bytes data = test::project_file(info_4x3, thumb, shot, clips);
    // The tails go from nothing, through 3 bytes and a full 4, to 40 bytes. Zeros after the last
    // clip must neither count as another clip nor raise an error.
    for (std::size_t extra : {0u, 3u, 4u, 40u}) {
        bytes padded = data;
        padded.insert(padded.end(), extra, 0);
        const File file{std::span<const std::uint8_t>(padded)};
        EXPECT_EQ(file.clips.size(), 1u) << extra;
    }
}

TEST(FileLoad, StructuralFaultsEndTheLoadWithAClearError) {
    const std::vector<ClipSpec> clips = {
        {header_payload({u"Name", u"Intro"}), {layer_with_frames("A", {test::dbod_chunk(pixels(12, 1))})}}};
    // The cuts below count back from the end of this image, so a change to the clip or to the
    // builder's closing blocks moves the place where they land.
    const bytes whole = test::project_file(info_4x3, thumb, shot, clips);

    struct Case {
        const char* what;
        bytes data;
        const char* message_part;
    };
    std::vector<Case> cases;
    cases.push_back({"cut inside the frame list", bytes(whole.begin(), whole.end() - 60), "without its LEXT"});
    // The text looked for holds the clip's index and its name, so the error has to say which clip
    // was being read.
    cases.push_back({"cut before FCFG", bytes(whole.begin(), whole.end() - 12), "clip 0 \"Intro\""});
    bytes no_layer = test::project_file(info_4x3, thumb, shot, {{header_payload({u"Name", u"Intro"}), {}}});
    cases.push_back({"clip without a layer header", no_layer, "not found"});
    // 100000 * 100000 pixels of 4 bytes would be 40,000,000,000 bytes a frame. The image needs its
    // clip here, because the same size without clips loads, as the next test shows.
    const bytes huge_info = header_payload({u"Width", u"100000", u"Height", u"100000"});
    cases.push_back({"absurd image size", test::project_file(huge_info, thumb, shot, clips), "larger than"});

    // An exception of another type is not caught here and fails the test. A missing error is
    // recorded with ADD_FAILURE, which lets the remaining cases run.
    for (const Case& c : cases) {
        try {
            File file{std::span<const std::uint8_t>(c.data)};
            ADD_FAILURE() << c.what << ": no error";
        } catch (const format_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(FileLoad, AbsurdImageSizeWithoutClipsStillLoads) {
    const bytes huge_info = header_payload({u"Width", u"100000", u"Height", u"100000"});
    const bytes data = test::project_file(huge_info, thumb, shot, {});
    const File file{std::span<const std::uint8_t>(data)};
    EXPECT_EQ(file.info.width, 100000u);
    // The size limit is applied when the frame size is asked for, so the header can still be read
    // from a project whose frames could not be held.
    EXPECT_THROW((void)file.frame_bytes(), format_error);
}

TEST(FileLoad, PrintLayersListsClipsThenEachLayer) {
    const std::vector<ClipSpec> clips = {
        {header_payload({u"Name", u"Intro"}), {layer_with_frames("A", {}), layer_with_frames("B", {})}}};
    const bytes data = test::project_file(info_4x3, thumb, shot, clips);
    const File file{std::span<const std::uint8_t>(data)};
    testing::internal::CaptureStdout();
    file.print_layers();
    const std::string out = testing::internal::GetCapturedStdout();
    const Clip& clip = *file.clips[0];
    // The order is the clip's info text, then for each layer its name and its info text, each
    // ended by a newline. Taking the info texts from the objects keeps this test independent of
    // their wording.
    const std::string expected = clip.info_text() + "\n" + "A\n" + clip.layers[0]->info_text() + "\n" + "B\n" +
                                 clip.layers[1]->info_text() + "\n";
    EXPECT_EQ(out, expected);
}

// Bytes without the information header block, the first block the load reads, are no
// project at all; an information block without text is one with all defaults.
TEST(FileLoad, BytesWithoutAnInformationBlockAreNoProject) {
    const bytes whole = test::project_file(info_4x3, thumb, shot, {});
    // The leading block takes bytes 0 to 15 and the head of the information block bytes 16 to 31,
    // so its text starts at offset 32. The cuts at 15, 16, 31 and info_end - 1 below sit on either
    // side of these borders.
    const std::size_t info_end = 32 + info_4x3.size();
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 rng(20261214);
    bytes noise(100000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    test::ByteBuilder one_block;
    one_block.header_block(bytes{});  // passed over: the information block is the second
    test::ByteBuilder hidden;
    hidden.sync().header_block(bytes{});  // a marker right after the first is passed over with it
    const struct {
        const char* what;
        bytes data;
    } cases[] = {
        {"no bytes", {}},
        {"100 kB of random bytes", noise},
        {"one zero byte", bytes{0}},
        {"the first 64 bytes of a project", bytes(whole.begin(), whole.begin() + 64)},
        {"a project cut in its leading block", bytes(whole.begin(), whole.begin() + 15)},
        {"a project cut before its information block", bytes(whole.begin(), whole.begin() + 16)},
        {"a project cut in the information block's head", bytes(whole.begin(), whole.begin() + 31)},
        {"a project cut in the information block's text", bytes(whole.begin(), whole.begin() + info_end - 1)},
        {"only the block passed over", one_block.take()},
        {"a marker overlapping the one passed over", hidden.take()},
    };
    // Each case must give not_a_project_error with exactly this message. The 64 byte case ends
    // inside the information text: its 26 characters alone take 52 bytes of UTF-16 from offset 32
    // on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            File file{std::span<const std::uint8_t>(c.data)};
            ADD_FAILURE() << "no error";
        } catch (const not_a_project_error& e) {
            EXPECT_EQ(std::string(e.what()), "not a Vorlen project (no information header block)");
        }
    }

    // The information block alone is a project: one without text gives all defaults.
    const File cut_after_info{std::span<const std::uint8_t>(whole.data(), info_end)};
    EXPECT_EQ(cut_after_info.info.width, 4u);
    EXPECT_TRUE(cut_after_info.clips.empty());
    const bytes empty_info = test::project_file(bytes{}, thumb, shot, {});
    // 32 bytes is the image cut right after the empty information block: 16 for the leading block,
    // 16 for the head and none for text. One byte less is rejected above.
    for (std::size_t size : {std::size_t{32}, empty_info.size()}) {
        const File file{std::span<const std::uint8_t>(empty_info.data(), size)};
        EXPECT_EQ(file.info.width, 0u) << size;
    }
}

// A File made from a mapping checks before decoding that the file still has the size it
// was mapped with; one cut short in place is reported instead of read.
TEST(FileLoad, CheckMappingUnchangedReportsAFileCutShort) {
    const std::vector<ClipSpec> clips = {
        {header_payload({u"Name", u"Intro"}), {layer_with_frames("A", {test::dbod_chunk(pixels(12, 1))})}}};
    const bytes data = test::project_file(info_4x3, thumb, shot, clips);
    // mkdtemp replaces the six X in place, so dir must be a string that can be changed, and it
    // holds the real directory name after the call.
    std::string dir = (std::filesystem::temp_directory_path() / "vorlen_file_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/p.vorlen";
    // The stream is a temporary that is destroyed at the end of this statement. That flushes and
    // closes the file before it is mapped.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));

    mio::mmap_source mapping(path);
    const File file(mapping);
    EXPECT_NO_THROW(file.check_mapping_unchanged());
    std::filesystem::resize_file(path, 64);
    EXPECT_THROW(file.check_mapping_unchanged(), file_changed_error);
    // The file on disk is still cut to 64 bytes here, so the check that follows passes because the
    // mapping is closed, not because the size is right again.
    mapping.unmap();
    EXPECT_NO_THROW(file.check_mapping_unchanged());  // closed: nothing left to read from
    // A File made from plain bytes has no mapped file to compare with, so its check has nothing to
    // report.
    const File from_bytes{std::span<const std::uint8_t>(data)};
    EXPECT_NO_THROW(from_bytes.check_mapping_unchanged());
    std::filesystem::remove_all(dir);
}

// A project followed by a sparse tail of gigabytes: the load passes over the hole and
// finds what it finds in the bytes alone; a stop check that says stop ends the load.
TEST(FileLoad, ASparseTailLoadsAtOnceAndAStopEndsTheLoad) {
    const std::vector<ClipSpec> clips = {
        {header_payload({u"Name", u"Intro"}), {layer_with_frames("A", {test::dbod_chunk(pixels(12, 1))})}}};
    const bytes data = test::project_file(info_4x3, thumb, shot, clips);
    std::string dir = (std::filesystem::temp_directory_path() / "vorlen_file_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/p.vorlen";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    std::error_code refused;
    // 4 << 30 is 4,294,967,296 bytes. The 4 is widened first, because the shift would overflow a
    // 32 bit int. Passing an error code turns a refusal into a skipped test instead of an
    // exception.
    std::filesystem::resize_file(path, data.size() + (std::uintmax_t{4} << 30), refused);
    if (refused) GTEST_SKIP() << "the file system refuses a sparse file of 4 GB";

    const mio::mmap_source mapping(path);
    std::size_t asked = 0;
    // The callback says stop from its 1001st call on, so the load must finish within 1000
    // questions. Asking once for every small step of the 4 GB tail would end it early with
    // load_stopped.
    const File file(mapping, [&] { return ++asked > 1000; });
    ASSERT_EQ(file.clips.size(), 1u);
    EXPECT_EQ(file.clips[0]->layers.size(), 1u);
    // The cursor ends at the size of the mapping, tail included, not at the last byte of the
    // project.
    EXPECT_EQ(file.cursor, mapping.size());
    EXPECT_THROW(File(mapping, [] { return true; }), load_stopped);
    std::filesystem::remove_all(dir);
}

}  // namespace
