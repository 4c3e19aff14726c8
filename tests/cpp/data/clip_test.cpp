/*
 * Checks how a Clip is built from a flat list of text tokens and how it is written out as text.
 * The constructor walks the list once: a known key takes the next token as its value, converted to
 * the type of its field, and any other token is stepped over alone. The cases cover defaults,
 * conversions, the steps of the walk, values of the wrong kind, and the exact text.
 */
#include "data/clip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "record_checks.hpp"

namespace {

using test::tokens;

TEST(Clip, EmptyBlockLeavesDefaults) {
    const Clip clip(tokens{});
    EXPECT_EQ(clip.name, "");
    EXPECT_EQ(clip.dialog_size, 0.0);
    EXPECT_EQ(clip.mark_in_pos, 0);
    EXPECT_FALSE(clip.hidden);
    EXPECT_EQ(clip.color_idx, 0u);
    EXPECT_TRUE(clip.layers.empty());
}

// A flag is true for any number but zero, so Hidden "2" is true. Commas in numbers are dropped, so
// "2,400" gives 2400, and "3." counts as a real because of its dot.
TEST(Clip, KeysFillTheirFieldsByType) {
    const Clip clip(tokens{"Name", "Intro", "Dialog", "Hi, you.", "Action", "walks in", "Note", "caf\xc3\xa9",
                           "DialogSize", "12.5", "ActionSize", "0.0", "NoteSize", "3.", "MarkIn", "1",
                           "MarkInPosition", "-5", "MarkOut", "0", "MarkOutPosition", "2,400", "Hidden", "2",
                           "ColorIdx", "-1"});
    EXPECT_EQ(clip.name, "Intro");
    EXPECT_EQ(clip.dialog, "Hi, you.");
    EXPECT_EQ(clip.action, "walks in");
    EXPECT_EQ(clip.note, "caf\xc3\xa9");
    EXPECT_EQ(clip.dialog_size, 12.5);
    EXPECT_EQ(clip.action_size, 0.0);
    EXPECT_EQ(clip.note_size, 3.0);
    EXPECT_TRUE(clip.mark_in);
    EXPECT_EQ(clip.mark_in_pos, -5);
    EXPECT_FALSE(clip.mark_out);
    EXPECT_EQ(clip.mark_out_pos, 2400);
    EXPECT_TRUE(clip.hidden);
    // The signed -1 wraps to 2^64 - 1 when stored in the unsigned field.
    EXPECT_EQ(clip.color_idx, 18446744073709551615u);
}

TEST(Clip, WalkSteps) {
    const struct {
        tokens block;
        std::string name, dialog, note;
    } cases[] = {
        // A value is never read as a key; the walk goes on after it.
        {{"Name", "Dialog", "Note", "n"}, "Dialog", "", "n"},
        // Author is no clip key: skipped alone, then its value, no key either, is skipped.
        {{"Author", "Ana", "Name", "x"}, "x", "", ""},
        {{"Author", "Note", "Dialog", "d"}, "", "", "Dialog"},
        {{"Name", "a", "Name", "b"}, "b", "", ""},
        {{"Name", "a", "Dialog"}, "a", "", ""},
        {{"name", "a", "Name  ", "b"}, "", "", ""},
    };
    // In the Author, Note, Dialog, d case, Author is skipped, Note takes "Dialog" as its value,
    // and "d" is then no key. Keys match by their whole text, including case and trailing spaces.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.block));
        const Clip clip(c.block);
        EXPECT_EQ(clip.name, c.name);
        EXPECT_EQ(clip.dialog, c.dialog);
        EXPECT_EQ(clip.note, c.note);
    }
}

// A real needs a dot, so "0" is refused for DialogSize, and "1e2" is plain text. The last block
// fails on its second key, after a good first one.
TEST(Clip, WrongKindOfValueThrows) {
    for (const tokens& block : {tokens{"DialogSize", "0"}, tokens{"MarkIn", "yes"}, tokens{"MarkInPosition", "1.5"},
                                tokens{"ColorIdx", "red"}, tokens{"Name", "a", "NoteSize", "1e2"}}) {
        SCOPED_TRACE(block[0]);
        test::expect_wrong_kind<Clip>(block);
    }
}

TEST(Clip, Text) {
    const Clip clip(tokens{"Name", "Intro", "Dialog", "Hello there", "Action", "walks in", "DialogSize", "12.5",
                           "ActionSize", "0.0", "NoteSize", "100000.0", "MarkIn", "1", "MarkInPosition", "-5",
                           "MarkOut", "1", "MarkOutPosition", "240", "Hidden", "0", "ColorIdx", "-1"});
    // Numbers lose their original spelling: "0.0" prints as 0 and "100000.0" as 1e+05. The space
    // before one colon and the one after "false" belong to the text.
    const std::string expected =
        "Clip:\n"
        "Name: Intro\n"
        "Dialog: Hello there\n"
        "Action: walks in\n"
        "Note: \n"
        "Dialog Size : 12.5\n"
        "Action Size: 0\n"
        "Note Size: 1e+05\n"
        "Mark In: true\n"
        "Mark In Position: -5\n"
        "Mark Out: true\n"
        "Mark Out Position: 240\n"
        "Hidden: false \n"
        "Color Index: 18446744073709551615\n";
    EXPECT_EQ(clip.info_text(), expected);
    test::expect_prints_info_text(clip);
}

}  // namespace
