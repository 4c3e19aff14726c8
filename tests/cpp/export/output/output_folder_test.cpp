/*
 * Exercises OutputFolder on real directories and links below the temporary folder. The fixture
 * lays out two siblings: out, which its tests open and write into, and elsewhere, whose one file
 * must stay untouched when links inside out lead there. One test follows the accepted writes,
 * another the refusals and the wording of their messages, which error_of catches and returns as
 * text. The last test needs no directories and looks at how names of temporaries are recognised.
 */
#include "export/output/output_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class OutputFolderTest : public testing::Test {
protected:
    void SetUp() override {
        // The test's own name is part of the path, so different tests do not share a folder.
        base_ = fs::temp_directory_path() /
                ("vorlen_out_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was broken off never reached TearDown, so its remains are cleared before
        // building the tree.
        fs::remove_all(base_);
        fs::create_directories(base_ / "out");
        fs::create_directories(base_ / "elsewhere");
        write_text(base_ / "elsewhere" / "keep.png", "precious");
    }
    void TearDown() override { fs::remove_all(base_); }

    static void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string read_text(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Sorted, because a directory iterator gives its entries in no fixed order.
    static std::vector<std::string> names(const fs::path& dir) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // What `action` throws, as OutputError, or a test failure.
    template <typename F>
    static std::string error_of(F action) {
        // Only OutputError is caught. Another exception type leaves this function and fails the
        // test by itself.
        try {
            action();
        } catch (const OutputError& e) {
            // Callers that catch filesystem_error must get these errors as well.
            EXPECT_NE(dynamic_cast<const fs::filesystem_error*>(&e), nullptr);
            return e.what();
        }
        ADD_FAILURE() << "no OutputError";
        return {};
    }

    fs::path base_;
};

const std::vector<std::uint8_t> png_bytes = {0x89, 'P', 'N', 'G', 1, 2, 3};

TEST_F(OutputFolderTest, WritesWholeFilesAndReplacesOldOnes) {
    const OutputFolder out = OutputFolder::open(base_ / "out", false);
    const OutputFolder layer = out.subfolder("dump_Intro").subfolder("Ink");
    // The old text is longer than the seven new bytes, so a write that did not drop the old
    // content would leave a tail behind and fail the comparison.
    write_text(base_ / "out" / "dump_Intro" / "Ink" / "f.png", "an older, longer picture");
    layer.write_file("f.png", png_bytes);
    // Empty data still has to make a file, which the list of names below confirms.
    layer.write_file("g.png", {});
    const std::string longest(255, 'n');  // the temporary's name is cut to fit, the file's is not
    layer.write_file(longest, png_bytes);
    EXPECT_EQ(read_text(base_ / "out" / "dump_Intro" / "Ink" / "f.png"), std::string(png_bytes.begin(), png_bytes.end()));
    // An exact list also proves that no temporary was left beside the finished files.
    EXPECT_EQ(names(base_ / "out" / "dump_Intro" / "Ink"), (std::vector<std::string>{"f.png", "g.png", longest}));
    // Opening again accepts what is there; the user's own path may lead through a link.
    fs::create_directory_symlink(base_ / "out", base_ / "link_to_out");
    OutputFolder::open(base_ / "link_to_out", true).subfolder("dump_Intro").write_file("h.png", png_bytes);
    EXPECT_TRUE(fs::exists(base_ / "out" / "dump_Intro" / "h.png"));
    // Both levels are missing and get created. The writability check must leave nothing behind in
    // the new folder.
    OutputFolder::open(base_ / "new" / "deeper", true).check_writable();
    EXPECT_TRUE(names(base_ / "new" / "deeper").empty());
}

TEST_F(OutputFolderTest, LinksAndOddNamesBelowTheFolderAreRefusedByName) {
    const fs::path out = base_ / "out";
    fs::create_directory_symlink(base_ / "elsewhere", out / "dump_Intro");
    fs::create_directory(out / "dump_Outro");
    fs::create_symlink(base_ / "elsewhere" / "keep.png", out / "dump_Outro" / "a.png");
    // Written through, this link would create new.png in elsewhere, which the listing after the
    // loop would show.
    fs::create_symlink(base_ / "elsewhere" / "new.png", out / "dump_Outro" / "b.png");  // dangling
    write_text(out / "plain", "a file");
    const OutputFolder folder = OutputFolder::open(out, false);
    const OutputFolder outro = folder.subfolder("dump_Outro");

    // Each case pairs an action with the path its message must begin with and a phrase it must
    // contain. The lambdas refer to the two folders opened above.
    const struct {
        std::function<void()> action;
        fs::path named;
        const char* problem;
    } cases[] = {
        {[&] { folder.subfolder("dump_Intro"); }, out / "dump_Intro", "symbolic link"},
        {[&] { outro.write_file("a.png", png_bytes); }, out / "dump_Outro" / "a.png", "symbolic link"},
        {[&] { outro.write_file("b.png", png_bytes); }, out / "dump_Outro" / "b.png", "symbolic link"},
        {[&] { folder.subfolder("plain"); }, out / "plain", "not a folder"},
        {[&] { folder.subfolder(".."); }, out / "..", "not a single file name"},
        {[&] { folder.write_file("a/b.png", png_bytes); }, out / "a/b.png", "not a single file name"},
        {[&] { folder.write_file("", png_bytes); }, out / "", "not a single file name"},
        {[&] { OutputFolder::open(out / "plain", false); }, out / "plain", "not a folder"},
        {[&] { OutputFolder::open(out / "plain" / "x", true); }, out / "plain" / "x", "cannot create"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of(c.action);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(message.rfind(c.named.string() + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    }
    // Nothing outside changed, the links are as they were, no temporaries are left.
    EXPECT_EQ(names(base_ / "elsewhere"), std::vector<std::string>{"keep.png"});
    EXPECT_EQ(read_text(base_ / "elsewhere" / "keep.png"), "precious");
    EXPECT_TRUE(fs::is_symlink(out / "dump_Outro" / "a.png"));
    // Both names are still there and nothing else, so the refused writes neither replaced a link
    // nor left a temporary.
    EXPECT_EQ(names(out / "dump_Outro"), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(OutputTemporaries, AreRecognisedByName) {
    // The example has a leading dot, the final file name, a marker and a random-looking end; a
    // leading dot alone is not enough, as ".hidden.png" shows.
    EXPECT_TRUE(is_output_temporary(".Ink_filedump_0001.png.vorlen-tmp-a1B2c3"));
    EXPECT_FALSE(is_output_temporary("Ink_filedump_0001.png"));
    EXPECT_FALSE(is_output_temporary(".hidden.png"));
    remove_output_temporaries();  // with none being written: nothing happens
}

}  // namespace
