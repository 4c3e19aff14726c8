/*
 * Checks how a FileInfo is filled from a flat token list and how it prints. Most keys take one
 * following token, but Notes runs up to the token "Author" and SaveHistory takes a count and then
 * that many entries, so these two decide where the walk continues. A token that is not consumed as
 * a value and contains "UniqueID" becomes the identifier. The text tests then fix the output
 * exactly, including quoting, number forms and the masked password.
 */
#include "data/file_info.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "record_checks.hpp"

namespace {

using test::tokens;
using strings = std::vector<std::string>;

// What the token "-1" becomes in an unsigned 64-bit field: 2^64 - 1.
constexpr std::uint64_t minus_one_u64 = 18446744073709551615u;

TEST(FileInfo, EmptyBlockLeavesDefaults) {
    const FileInfo info(tokens{});
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.fps, 0.0);
    EXPECT_FALSE(info.is_locked);
    EXPECT_TRUE(info.uid.empty());
    EXPECT_TRUE(info.notes.empty());
    EXPECT_TRUE(info.save_history.empty());
    // An empty block must leave the same state as default construction; comparing the texts covers
    // the printed fields not checked one by one above.
    EXPECT_EQ(info.info_text(), FileInfo{}.info_text());
}

TEST(FileInfo, KeysFillTheirFieldsByType) {
    const FileInfo info(tokens{
        "Width", "1920", "Height", "1080", "FrameRate", "25.0", "StartFrame", "-1", "Drawings", "1,200",
        "Camera.Width", "2048", "Camera.FrameRate", "24.", "Locked", "5", "Protected", "0", "Host", "studio 7",
        "CreationDate", "2024-01-02 10:00", "UserWorkDuration", "186.701440"});
    EXPECT_EQ(info.width, 1920u);
    EXPECT_EQ(info.height, 1080u);
    EXPECT_EQ(info.fps, 25.0);
    EXPECT_EQ(info.start_frame, minus_one_u64);
    EXPECT_EQ(info.drawings, 1200u);
    EXPECT_EQ(info.camera_width, 2048u);
    EXPECT_EQ(info.camera_fps, 24.0);
    EXPECT_TRUE(info.is_locked);
    EXPECT_FALSE(info.is_protected);
    EXPECT_EQ(info.host, "studio 7");
    EXPECT_EQ(info.date_creation, "2024-01-02 10:00");
    // The exact comparison is intended: the value comes from adding up digits, which ends slightly
    // above the double nearest to 186.70144.
    EXPECT_EQ(info.user_workduration, 186.70144000000002);
}

// Reals need a dot and integers must not have one, so "25" fails for FrameRate and "96.0" for
// Width. A leading space turns " 5" into text, and the history count has to be an integer as well.
TEST(FileInfo, WrongKindOfValueThrows) {
    for (const tokens& block : {tokens{"FrameRate", "25"}, tokens{"Width", "96.0"}, tokens{"Locked", "yes"},
                                tokens{"Camera.SafeArea.BorderIn", "1"}, tokens{"Width", "10", "Height", " 5"},
                                tokens{"SaveHistory", "two", "a", "b"}}) {
        SCOPED_TRACE(block[0]);
        test::expect_wrong_kind<FileInfo>(block);
    }
}

// Build takes "Notes" as its value, so no note list starts and "x" is skipped as an unknown token.
// Were values looked up too, "x" would end up in the notes.
TEST(FileInfo, WalkTakesValueTokensWithoutLookingThemUp) {
    // Info's value is the text Author; Password's is the text Width.
    const FileInfo info(tokens{"Info", "Author", "Password", "Width", "Build", "Notes", "x"});
    EXPECT_EQ(info.info, "Author");
    EXPECT_EQ(info.author, "");
    EXPECT_EQ(info.password, "Width");
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.build, "Notes");
    EXPECT_TRUE(info.notes.empty());
}

TEST(FileInfo, LastOccurrenceOfAKeyWins) {
    const FileInfo info(tokens{"Width", "1", "Author", "a", "Width", "2", "Author", "b"});
    EXPECT_EQ(info.width, 2u);
    EXPECT_EQ(info.author, "b");
}

// A last key has no value to read, so the field keeps what an earlier occurrence gave it and is
// not reset.
TEST(FileInfo, KeyAsLastTokenIsIgnored) {
    const FileInfo width_last(tokens{"Width", "5", "Author", "a", "Width"});
    EXPECT_EQ(width_last.width, 5u);
    EXPECT_EQ(width_last.author, "a");
    const FileInfo author_last(tokens{"Author", "a", "Author"});
    EXPECT_EQ(author_last.author, "a");
}

// The lower-case "width" is no key, so 7 is not replaced by 8.
TEST(FileInfo, UnknownTokensAreSkippedOneByOne) {
    // Neither the unknown key nor its value is a key, so both are stepped over;
    // Width after them is read again.
    const FileInfo info(tokens{"Colour", "blue", "Width", "7", "width", "8"});
    EXPECT_EQ(info.width, 7u);
}

// The "Author" that ends the notes is not used up: the walk reads it next as a key, which is how
// the first case gets author "x". A trailing "Notes" still starts a new, empty list, unlike a
// trailing single-value key, which changes nothing.
TEST(FileInfo, NotesRunUpToAuthor) {
    const struct {
        tokens block;
        strings notes;
        std::string author;
        std::uint64_t width;
    } cases[] = {
        {{"Notes", "a", "b", "Author", "x"}, {"a", "b"}, "x", 0},
        {{"Notes", "Author", "x"}, {}, "x", 0},
        // Note lines may hold key texts; only exactly "Author" ends them.
        {{"Notes", "Width", "5", "author", "Author ", "Author", "x", "Width", "9"},
         {"Width", "5", "author", "Author "},
         "x",
         9},
        // Without "Author" the notes take the rest of the block.
        {{"Width", "3", "Notes", "a", "Width", "4"}, {"a", "Width", "4"}, "", 3},
        {{"Notes", "a", "Author", "x", "Notes"}, {}, "x", 0},
        // A second "Notes" rebuilds the list.
        {{"Notes", "a", "b", "Author", "x", "Notes", "c", "Author", "y"}, {"c"}, "y", 0},
    };
    // The trace prints the whole block, which tells the unnamed cases apart when one fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.block));
        const FileInfo info(c.block);
        EXPECT_EQ(info.notes, c.notes);
        EXPECT_EQ(info.author, c.author);
        EXPECT_EQ(info.width, c.width);
    }
}

// The count decides where keys are looked up again. With count 2, "Build" and "x" become entries
// and the second "Build" is the key that sets "b". The count has to be limited by the tokens left:
// 2147483647 with nothing behind it gives an empty list, not a read past the end.
TEST(FileInfo, SaveHistoryTakesTheCountedEntries) {
    const struct {
        tokens block;
        strings history;
        std::string build;
    } cases[] = {
        {{"SaveHistory", "2", "first", "second", "Build", "b"}, {"first", "second"}, "b"},
        {{"SaveHistory", "0", "Build", "b"}, {}, "b"},
        // Entries are taken unchanged, even when they read like keys.
        {{"SaveHistory", "2", "Build", "x", "Build", "b"}, {"Build", "x"}, "b"},
        // A negative count takes nothing; the walk goes on after the count.
        {{"SaveHistory", "-3", "Build", "b"}, {}, "b"},
        // A count past the end takes what is there.
        {{"Build", "b", "SaveHistory", "5", "first", "second"}, {"first", "second"}, "b"},
        {{"Build", "b", "SaveHistory", "2147483647"}, {}, "b"},
        // A second occurrence rebuilds the list; a count that is the last token changes nothing.
        {{"SaveHistory", "2", "a", "b", "SaveHistory", "1", "c", "Build", "b"}, {"c"}, "b"},
        {{"SaveHistory", "1", "a", "Build", "b", "SaveHistory"}, {"a"}, "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.block));
        const FileInfo info(c.block);
        EXPECT_EQ(info.save_history, c.history);
        EXPECT_EQ(info.build, c.build);
    }
}

// The match is a case-sensitive search inside one token, and the whole token is kept, braces
// included. Neighbouring tokens are not joined, so "UniqueI" and "niqueID" give nothing. When
// several tokens match, the last one stays.
TEST(FileInfo, TokenHoldingUniqueIdBecomesUid) {
    const struct {
        tokens block;
        std::string uid;
    } cases[] = {
        {{"{UniqueID:1234-abcd}"}, "{UniqueID:1234-abcd}"},
        {{"UniqueID"}, "UniqueID"},
        {{"UniqueI", "niqueID", "uniqueid-0000"}, ""},
        {{"UniqueID-1", "x", "UniqueID-2"}, "UniqueID-2"},
        // The value of an unknown key is stepped over alone, so it can be the identifier.
        {{"Project", "UniqueID=7"}, "UniqueID=7"},
        // A key's value is never the identifier.
        {{"Info", "UniqueID=7"}, ""},
        {{"Notes", "UniqueID=7"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.block));
        EXPECT_EQ(FileInfo(c.block).uid, c.uid);
    }
}

// The identifier stands in the block without a key. Notes has to come before Author here, since
// without that token it would take the rest of the block.
TEST(FileInfo, TextShowsEveryPrintedFieldAndMasksThePassword) {
    const FileInfo info(tokens{
        "Width", "1920", "Height", "1080", "FrameRate", "25.0", "PixelAspectRatio", "1.0", "FieldOrder", "1",
        "StartFrame", "-1", "Project-UniqueID-42", "Shots", "3", "Drawings", "1,200", "Info", "Pilot",
        "Notes", "say \"hi\"", "C:\\dir", "two\nlines", "caf\xc3\xa9", "bell\x07", "Author", "Ana",
        "Build", "2.1.0", "Host", "studio-7", "OS", "Linux", "CreationDate", "2024-01-02 10:00",
        "LastChangeDate", "2024-03-04 11:30", "Camera.Width", "2048", "Camera.Height", "858",
        "Camera.FieldOrder", "0", "Camera.FrameRate", "24.5", "Camera.PixelAspectRatio", "0.5",
        "Camera.Antialiasing", "1", "Camera.Show43Border", "1", "Camera.SafeArea", "1",
        "Camera.SafeArea.BorderOut", "0.1", "Camera.SafeArea.BorderIn", "0.0001", "Locked", "5", "Protected", "0",
        "Password", "hunter2", "SaveAudioDependencies", "1", "SaveVideoDependencies", "0",
        "SaveHistory", "2", "2024-01-02", "2024-03-04", "UserWorkDuration", "100000.0", "UserWorkChange", "77"});
    // The order is that of the text, not of the tokens: BorderOut is given first, yet the inner
    // border prints first, as 1e-04 / 0.1. The seven-character password shows as eight stars, so
    // the mask does not give its length. In the notes, quotes, backslashes and control characters
    // are escaped while the accented letter stays as it is.
    const std::string expected =
        "File:\n"
        "WxH: 1920 x 1080\n"
        "FPS: 25\n"
        "Pixel Aspect Ratio: 1\n"
        "Field Order: true\n"
        "Start Frame : 18446744073709551615\n"
        "uuid: Project-UniqueID-42\n"
        "Shots: 3\n"
        "Drawings: 1200\n"
        "Info: Pilot\n"
        "Notes: [\"say \\\"hi\\\"\", \"C:\\\\dir\", \"two\\nlines\", \"caf\xc3\xa9\", \"bell\\u{7}\"]\n"
        "Author: Ana\n"
        "Build: 2.1.0 \n"
        "Host: studio-7\n"
        "OS: Linux\n"
        "Created / Last Changed: 2024-01-02 10:00 / 2024-03-04 11:30\n"
        "\n"
        "Camera:\n"
        "WxH: 2048 x 858\n"
        "Field Order: false\n"
        "FPS: 24.5\n"
        "Pixel Aspect Ratio: 0.5\n"
        "Anti Aliasing: true\n"
        "Safe Area: true\n"
        "Border in/out: 1e-04 / 0.1\n"
        "\n"
        "Meta:\n"
        "Locked: true\n"
        "Protected: false\n"
        "Password: ********\n"
        "Save Audio Dependencies: true\n"
        "Save Video dependencies: false\n"
        "History:\n"
        "[\"2024-01-02\", \"2024-03-04\"]\n"
        "Work Duration: 1e+05\n"
        "Work Change: 77\n";
    EXPECT_EQ(info.info_text(), expected);
    // States the rule on its own, so that it still holds if the expected text above is edited.
    EXPECT_EQ(info.info_text().find("hunter2"), std::string::npos);
    test::expect_prints_info_text(info);
}

// Stars appear only for a password that is set; an empty one prints nothing. Empty lists still
// print their brackets, and Build shows two spaces because one stands on each side of the empty
// value.
TEST(FileInfo, DefaultTextHasAnEmptyPasswordAndEmptyLists) {
    const std::string expected =
        "File:\nWxH: 0 x 0\nFPS: 0\nPixel Aspect Ratio: 0\nField Order: false\nStart Frame : 0\nuuid: \n"
        "Shots: 0\nDrawings: 0\nInfo: \nNotes: []\nAuthor: \nBuild:  \nHost: \nOS: \n"
        "Created / Last Changed:  / \n\nCamera:\nWxH: 0 x 0\nField Order: false\nFPS: 0\n"
        "Pixel Aspect Ratio: 0\nAnti Aliasing: false\nSafe Area: false\nBorder in/out: 0 / 0\n\nMeta:\n"
        "Locked: false\nProtected: false\nPassword: \nSave Audio Dependencies: false\n"
        "Save Video dependencies: false\nHistory:\n[]\nWork Duration: 0\nWork Change: 0\n";
    EXPECT_EQ(FileInfo{}.info_text(), expected);
}

}  // namespace
