/*
 * Checks how names held in a project become file and folder names on disk. Raw names are cleaned
 * and bytes that are not UTF-8 are escaped, fit_name cuts what is too long, and FolderNames keeps
 * the names within one parent folder apart, where apart means a different name_key. The tests go
 * from these single steps to the functions that build whole names from them. Most are tables of
 * input and expected result run by one loop, and hostile_names is shared by the tests that need
 * awkward input.
 */
#include "export/output/output_names.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <utf8.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

// Counts copies, not bytes: 128 copies of a two-byte character make 256 bytes.
std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Two bytes in UTF-8, so a cut at an odd place can fall inside it.
const std::string e_acute = "\xc3\xa9";

// Names a project may hold that no file system or reader should choke on.
const std::vector<std::string> hostile_names = {
    "",
    ".",
    "..",
    "...",
    "/",
    "../../etc/passwd",
    "a\\..\\b",
    std::string("x\0y", 3),
    "\x1b[2J\x07",
    "\x7f",
    repeat("a", 300),
    repeat(e_acute, 128),
    repeat("\xe6\x97\xa5", 100),
    repeat("\xf0\x9f\x8e\xa8", 80),
    "bad \xff\xfe byte",
    "\xc3",
    "\xc0\xaf\xc0\xaf",  // overlong "/" twice
    repeat("\xff", 200),
    "%FF",
    "=cmd|' /C calc'!A0",
    "Ink",
    "ink",
    "INK",
};

// States the rule separately from is_safe_path_component, so that the names are not judged by the
// code under test alone. It is also looser: a backslash or a control character passes here.
bool stays_inside(const std::string& component) {
    return !component.empty() && component != "." && component != ".." && component.size() <= max_name_bytes &&
           component.find('/') == std::string::npos && component.find('\0') == std::string::npos &&
           utf8::is_valid(component.begin(), component.end());
}

TEST(PadFrameNumber, AtLeastFourDigitsAndTheSignInFront) {
    // The four digits do not include the sign, so -7 becomes "-0007". The smallest 64-bit number
    // is listed because its positive counterpart does not fit the same type.
    const struct {
        std::int64_t number;
        const char* text;
    } cases[] = {
        {0, "0000"},   {7, "0007"},     {123, "0123"},   {12345, "12345"},
        {-7, "-0007"}, {-2, "-0002"},   {-12345, "-12345"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(pad_frame_number(c.number), c.text) << c.number;
}

TEST(EscapeInvalidUtf8, EscapesBadBytesAndAPercentThatReadsAsAnEscape) {
    // A percent sign is escaped only when two digits from 0-9 or A-F follow, as only then could it
    // be read back as an escape. That is why "50%" stays and "%FF" becomes "%25FF". Where a
    // literal is split, as in "\xc3" "A", the hex escape would otherwise swallow the next letter.
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"Ink", "Ink"},
        {"Ink " + e_acute, "Ink " + e_acute},
        {"50%", "50%"},
        {"%2", "%2"},
        {"%ff", "%ff"},  // lower-case digits never read as an escape
        {"%FF", "%25FF"},
        {"%25", "%2525"},
        {"a%20b", "a%2520b"},
        {"\xff", "%FF"},
        {"bad \xff\xfe byte", "bad %FF%FE byte"},
        {"\xc3", "%C3"},
        {"\xc3" "A", "%C3A"},
        {"%\xff", "%%FF"},
        {"%A\xff", "%A%FF"},
        {"%%FF", "%%25FF"},
        {"\xc0\xaf", "%C0%AF"},
        {"\xed\xa0\x80", "%ED%A0%80"},  // a surrogate in UTF-8
        {e_acute + "\xe9", e_acute + "%E9"},  // Latin-1 after UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_invalid_utf8(c.text), c.escaped) << c.text;
        // The way back must give the exact bytes, or two different names could end up as one.
        EXPECT_EQ(unescape_invalid_utf8(c.escaped), c.text) << c.escaped;
    }
}

TEST(EscapeInvalidUtf8, EveryPairOfBytesComesBack) {
    // The beginnings and the closing F put the two bytes where they may complete an escape: "%"
    // with the bytes F and F gives "%FFF", whose percent sign must be escaped.
    const std::string around[] = {"", "%", "%4", "A"};
    for (int a = 0; a < 256; ++a) {
        // The second byte is sampled in steps of 7, giving 37 values. With 256 first bytes and
        // four beginnings that makes 37,888 texts.
        for (int b = 0; b < 256; b += 7) {
            for (const std::string& before : around) {
                const std::string text = before + static_cast<char>(a) + static_cast<char>(b) + "F";
                const std::string escaped = escape_invalid_utf8(text);
                // ASSERT ends the test at the first bad text, which avoids thousands of repeated
                // failures.
                ASSERT_TRUE(utf8::is_valid(escaped.begin(), escaped.end())) << escaped;
                ASSERT_EQ(unescape_invalid_utf8(escaped), text) << escaped;
            }
        }
    }
}

TEST(SafePathComponent, KeepsOrdinaryNamesAndDefusesTheRest) {
    // Separators of both kinds and control characters each become one underscore, so the length of
    // such names does not change. Dots are replaced only when the name consists of nothing else:
    // ".." becomes "__", but "a..b" and ".hidden" stay.
    const struct {
        std::string name;
        std::string safe;
    } cases[] = {
        {"L1", "L1"},
        {"dump_Intro", "dump_Intro"},
        {"a..b", "a..b"},
        {".hidden", ".hidden"},
        {"Ink " + e_acute, "Ink " + e_acute},
        {"a/b", "a_b"},
        {"../../etc", ".._.._etc"},
        {"a\\b", "a_b"},
        {std::string("x\0y", 3), "x_y"},
        {"tab\there", "tab_here"},
        {"", "_"},
        {".", "_"},
        {"..", "__"},
        {"...", "___"},
        {"bad \xff", "bad %FF"},
        {"\xc0\xaf", "%C0%AF"},  // an overlong "/" stays bytes, never a separator
        {"100%", "100%"},
        {"=SUM(A1)", "=SUM(A1)"},  // a file name may begin so; the CSV defuses its cell
    };
    for (const auto& c : cases) EXPECT_EQ(safe_path_component(c.name), c.safe) << c.name;
}

TEST(IsSafePathComponent, TakesWhatTheNamesRulesMakeAndNothingElse) {
    // The limit counts bytes and includes 255 itself; 256 is refused.
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"Ink", true},         {"Shot%25201", true}, {"b%FF", true},       {".hidden", true},
        {"a..b", true},        {"Ink (2)", true},    {e_acute, true},      {repeat("a", 255), true},
        {"", false},           {".", false},         {"..", false},        {"...", false},
        {"a/b", false},        {"a\\b", false},      {"tab\there", false}, {std::string("x\0y", 3), false},
        {"\x7f", false},       {"bad \xff", false},  {repeat("a", 256), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_path_component(c.name), c.safe) << c.name;
    for (const std::string& name : hostile_names) {
        // A new FolderNames for each name has nothing taken yet, so no number is added and only
        // the cleaning and the cutting are at work.
        const std::string safe = FolderNames().claim(safe_path_component(name));
        EXPECT_TRUE(is_safe_path_component(safe)) << safe;
    }
}

TEST(FitName, CutsLongNamesOnACharacterAndKeepsTheirEnd) {
    // A cut name is the kept stem, nine bytes of mark and the tail, 255 bytes at most. With the
    // ten-byte tail "_e0001.png" that leaves 255 - 10 - 9 = 236 for the stem. With three-byte
    // characters the cut moves back to 234, which is 78 whole characters.
    const struct {
        std::string stem, tail;
        std::size_t kept;  // bytes of the stem kept; all when it fits
    } cases[] = {
        {"Ink", "_e0001.png", 3},
        {repeat("a", 245), "_e0001.png", 245},  // exactly 255
        {repeat("a", 246), "_e0001.png", 236},
        {repeat("a", 300), "", 246},
        {repeat(e_acute, 128), "", 246},        // 256 bytes: one character too many
        {repeat(e_acute, 128), " (2).png", 238},
        {"x" + repeat(e_acute, 128), " (2).png", 237},  // a cut inside "é" moves back one byte
        {repeat("\xf0\x9f\x8e\xa8", 80), "_filedump_0001.png", 228},
        {repeat("\xe6\x97\xa5", 100), "_e0001.png", 234},
    };
    for (const auto& c : cases) {
        const std::string name = fit_name(c.stem, c.tail);
        SCOPED_TRACE(name);
        EXPECT_LE(name.size(), max_name_bytes);
        EXPECT_TRUE(utf8::is_valid(name.begin(), name.end()));
        EXPECT_EQ(name.substr(0, c.kept), c.stem.substr(0, c.kept));
        EXPECT_EQ(name.substr(name.size() - c.tail.size()), c.tail);
        if (c.kept == c.stem.size()) {
            EXPECT_EQ(name, c.stem + c.tail);
        } else {
            // The nine bytes are the tilde and the eight that follow it.
            EXPECT_EQ(name.size(), c.kept + 9 + c.tail.size());
            EXPECT_EQ(name[c.kept], '~');
        }
    }
}

TEST(FitName, CutNamesStayApart) {
    // With ".png" only 242 bytes of the stem are kept, all of them b here. The differing ends are
    // cut away, so the names can differ only in the mark after the stem.
    const std::string common = repeat("b", 300);
    std::set<std::string> names;
    for (const std::string& end : std::vector<std::string>{"", "1", "2", "x", "y", e_acute})
        EXPECT_TRUE(names.insert(fit_name(common + end, ".png")).second) << end;
    EXPECT_EQ(fit_name(common + "1", ".png"), fit_name(common + "1", ".png"));  // the same on every run
    // A tail too long to keep whole keeps its extension.
    const std::string name = fit_name("Ink", "_" + repeat("t", 400) + ".png");
    EXPECT_LE(name.size(), max_name_bytes);
    EXPECT_EQ(name.substr(name.size() - 4), ".png");
}

TEST(NameKey, NamesACaseInsensitiveFileSystemTakesForOne) {
    // Each row says whether two names must count as one. The false rows matter as much: a trailing
    // space or a missing accent keeps names apart, and bytes that are not UTF-8 are compared as
    // they are.
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"Ink", "ink", true},
        {"Ink", "INK", true},
        {"Ink (2)", "ink (2)", true},
        {"\xc3\x89tude", e_acute + "tude", true},        // É and é
        {e_acute, "e\xcc\x81", true},                     // composed and decomposed
        {"Stra\xc3\x9f" "e", "STRASSE", true},            // ß folds to ss
        {"\xce\xa3", "\xcf\x83", true},                   // Greek sigma
        {"a\xe2\x80\x8b" "b", "ab", true},                // a zero-width space is ignored
        {"Ink", "Paint", false},
        {"Ink", "Ink ", false},
        {e_acute, "e", false},
        {"bad \xff", "BAD \xff", true},                   // not UTF-8: ASCII folding
        {"bad \xff", "bad \xfe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(name_key(c.a) == name_key(c.b), c.same) << c.a << " / " << c.b;
}

TEST(FolderNames, LaterClaimsOfATakenNameGetANumberInAnyCase) {
    FolderNames names;
    // The rows build on each other and must stay in this order. Names that differ only in case
    // share one count, so "ink" gets 3 after "Ink" and "Ink (2)". "PAINT (2)" is free when it is
    // claimed, which pushes the later "paint" on to 3.
    const struct {
        std::string name;
        std::string folder;
    } claims[] = {
        {"Ink", "Ink"},
        {"Ink", "Ink (2)"},
        {"Paint", "Paint"},
        {"ink", "ink (3)"},
        {"INK", "INK (4)"},
        {"Ink (2)", "Ink (2) (2)"},  // a name that looks like a given suffix is still kept apart
        {"PAINT (2)", "PAINT (2)"},
        {"paint", "paint (3)"},
        {e_acute, e_acute},
        {"\xc3\x89", "\xc3\x89 (2)"},
        {"e\xcc\x81", "e\xcc\x81 (3)"},
    };
    for (const auto& c : claims) EXPECT_EQ(names.claim(c.name), c.folder) << c.name;
    FolderNames other;
    EXPECT_EQ(other.claim("Ink"), "Ink");  // each parent folder starts afresh
}

TEST(FolderNames, SuffixesGoBeforeTheExtensionAndEveryClaimFits) {
    FolderNames names;
    EXPECT_EQ(names.claim("sheet_A", ".png"), "sheet_A.png");
    // The number goes before the extension, so the file keeps its type.
    EXPECT_EQ(names.claim("sheet_a", ".png"), "sheet_a (2).png");
    const std::string long_name = repeat(e_acute, 128);
    std::set<std::string> keys;
    // Twelve claims take the number to two digits, so the longer suffix must also fit and the stem
    // gives way. The set of keys shows that the cut names still differ when case is ignored.
    for (int i = 0; i < 12; ++i) {
        const std::string claimed = names.claim(long_name, ".png");
        EXPECT_LE(claimed.size(), max_name_bytes) << claimed;
        EXPECT_EQ(claimed.substr(claimed.size() - 4), ".png");
        EXPECT_TRUE(keys.insert(name_key(claimed)).second) << claimed;
    }
}

TEST(FolderNames, ManyLayersOfOneNameEachGetTheNextNumber) {
    FolderNames names;
    EXPECT_EQ(names.claim("ink (3)"), "ink (3)");
    EXPECT_EQ(names.claim("Ink"), "Ink");
    // The k-th claim of the name gets " (k)", one more past the real "ink (3)".
    for (std::size_t k = 2; k < 50000; ++k) {
        const char* name = k % 2 ? "INK" : "ink";
        // The second claim gets 2. From the third on, the number is k + 1, because 3 was taken by
        // the first claim of all.
        ASSERT_EQ(names.claim(name), fmt::format("{} ({})", name, k < 3 ? k : k + 1));
    }
}

TEST(FolderNames, HeldNamesGoToTheirOwnClaimAndReservedNamesToNone) {
    FolderNames names;
    // Holding comes before any claim and announces names that will be claimed later. A numbered
    // name then steps around them, while a claim of the held name itself still gets it.
    for (const char* name : {"a", "a (2)", "Take", "take"}) names.hold(name);
    // Nobody gets a reserved name, in whatever case it is asked for, so even the first claim of it
    // is numbered.
    names.reserve("exposure.json");
    const struct {
        const char* name;
        const char* folder;
    } claims[] = {
        {"a", "a"},
        {"a", "a (3)"},          // "a (2)" is held for a later project of that name
        {"a (2)", "a (2)"},
        {"Take", "Take"},
        {"take", "take (2)"},   // held, but the same as "Take" on a case-insensitive disk
        {"Exposure.JSON", "Exposure.JSON (2)"},
    };
    for (const auto& c : claims) EXPECT_EQ(names.claim(c.name), c.folder) << c.name;
}

TEST(LayerFolderNames, EveryLayerGetsAFolderOfItsOwn) {
    // The last two names agree in their first 256 bytes and are both too long, so they come out
    // alike except for the mark that the cut adds.
    const std::vector<std::string> layers = {"Ink",           "ink",   "INK",  "exposure.json", "Exposure.CSV",
                                             "..",            "a/b",   "a_b",  "bad \xff",      repeat(e_acute, 128),
                                             repeat(e_acute, 128) + "2"};
    const std::vector<std::string> folders = layer_folder_names(layers);
    ASSERT_EQ(folders.size(), layers.size());
    // Both exposure names are numbered on first use, so they count as taken from the start. "a/b"
    // is cleaned to "a_b" and comes first, which leaves "a_b (2)" for the layer really called
    // that. The two long names are checked only by the loop at the end.
    const std::vector<std::string> expected_start = {"Ink",   "ink (2)", "INK (3)", "exposure.json (2)", "Exposure.CSV (2)",
                                                     "__",    "a_b",     "a_b (2)", "bad %FF"};
    for (std::size_t i = 0; i < expected_start.size(); ++i) EXPECT_EQ(folders[i], expected_start[i]) << i;
    std::set<std::string> keys;
    for (const std::string& folder : folders) {
        EXPECT_TRUE(stays_inside(folder)) << folder;
        EXPECT_TRUE(keys.insert(name_key(folder)).second) << folder;
    }
}

TEST(DumpNames, TheNamesOfAClipsFilesAndFolders) {
    // Each part is cleaned before joining, the tag included: "my/tag" becomes "my_tag". An empty
    // layer name becomes "_", and with "_e0000.png" after it that gives two underscores.
    const struct {
        std::string made, expected;
    } cases[] = {
        {entry_file_name("Ink", 7), "Ink_e0007.png"},
        {entry_file_name("../x", 12345), ".._x_e12345.png"},
        {entry_file_name("", 0), "__e0000.png"},
        {frame_file_name("Ink", dump_frame_tag, -3), "Ink_filedump_-0003.png"},
        {frame_file_name("Ink", "my/tag", 5), "Ink_my_tag_0005.png"},
        {frame_file_name("\xff", "t", 0), "%FF_t_0000.png"},
        {clip_folder_stem("Intro", false), "dump_Intro"},
        {clip_folder_stem("Intro", true), "markin_markout_Intro"},
        {clip_folder_stem("../up", false), "dump_.._up"},
        {contact_sheet_stem("Intro"), "sheet_Intro"},
        {contact_sheet_stem("a/\xff"), "sheet_a_%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.made, c.expected);
}

TEST(DumpNames, HostileNamesStayInsideTheirFolder) {
    for (const std::string& name : hostile_names) {
        SCOPED_TRACE(name);
        // The awkward name is tried as layer name, tag, clip name and sheet name. The stems go
        // through a claim first, as that is the step that adds the extension and fits the length;
        // the file name functions have to fit by themselves.
        for (const std::string& component :
             {entry_file_name(name, 1), frame_file_name(name, dump_frame_tag, -12345), frame_file_name("L", name, 0),
              FolderNames().claim(clip_folder_stem(name, true)), FolderNames().claim(safe_path_component(name)),
              FolderNames().claim(contact_sheet_stem(name), contact_sheet_extension)}) {
            EXPECT_TRUE(stays_inside(component)) << component;
        }
    }
}

}  // namespace
