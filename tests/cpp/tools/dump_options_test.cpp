// vorlen-dump's option table: the parser, the help, the JSON description and a
// batch's pass-through all follow it.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tools/dump_options.hpp"
#include "tools/option_text.hpp"

namespace {

// Runs words through the real parser and compares the result with the option table, its help, its
// JSON form and the option lists built for records and batch children. The helper puts the program
// name first, as argv[0], and takes pointers into its own copy of the words, so nothing may be
// added to that copy afterwards. Standard output and error are captured to keep help and usage
// messages out of the test log.
ParsedDumpOptions parse(std::vector<std::string> words) {
    words.insert(words.begin(), "vorlen-dump");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ParsedDumpOptions parsed = parse_dump_options(static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return parsed;
}

TEST(DumpOptions, NamesAreUniqueAndExclusionsNameOptionsOfTheTable) {
    // Names and aliases share one set, so an alias may not repeat another option's name either.
    std::set<std::string_view> names;
    for (const DumpOption& option : dump_option_table()) {
        EXPECT_TRUE(names.insert(option.name).second) << option.name;
        if (!option.alias.empty()) {
            EXPECT_TRUE(names.insert(option.alias).second) << option.alias;
        }
    }
    // A second pass, because an option may exclude one that stands later in the table.
    for (const DumpOption& option : dump_option_table()) {
        for (const std::string_view other : excluded_options(option)) {
            EXPECT_TRUE(names.count(other)) << other;
        }
    }
}

TEST(DumpOptions, HelpShowsEveryOptionButTheInternalOnes) {
    const std::string help = help_text();
    for (const DumpOption& option : dump_option_table()) {
        // The search is for the alias where there is one, after the two spaces that precede it in
        // the help.
        const bool shown = help.find(std::string("  ") + std::string(option.alias.empty() ? option.name : option.alias)) !=
                           std::string::npos;
        // An empty help text is what marks an option as internal, so such an option must not be
        // found.
        EXPECT_EQ(shown, !option.help.empty()) << option.name;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        // The length leaves out the newline: a line of 79 characters passes and one of 80 fails.
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    }
}

TEST(DumpOptions, DescriptionIsTheTableAsJson) {
    const auto doc = nlohmann::json::parse(describe_options_json("1.2.3"));
    EXPECT_EQ(doc.at("version"), "1.2.3");
    ASSERT_EQ(doc.at("options").size(), dump_option_table().size());
    for (std::size_t i = 0; i < dump_option_table().size(); ++i) {
        const DumpOption& option = dump_option_table()[i];
        const auto& row = doc.at("options")[i];
        EXPECT_EQ(row.at("name"), std::string(option.name));
        // An option without a value name is a plain switch, and its value is null rather than an
        // empty string.
        EXPECT_EQ(row.at("value").is_null(), option.value.empty());
        EXPECT_EQ(row.at("batch"), option.batch);
        EXPECT_EQ(row.at("shapes_output"), option.shapes);
        EXPECT_EQ(row.at("repeatable"), option.repeatable);
        EXPECT_EQ(row.at("internal"), option.help.empty());
        // Only the number of exclusions is compared for each row; the names are checked for
        // --xsheet below.
        EXPECT_EQ(row.at("excludes").size(), excluded_options(option).size());
    }
    const auto unique = std::find_if(doc.at("options").begin(), doc.at("options").end(),
                                     [](const auto& row) { return row.at("name") == "--xsheet"; });
    // JSON arrays compare in order, so a reordered exclusion list fails here too.
    EXPECT_EQ((*unique).at("excludes"), nlohmann::json::parse(R"(["--unique", "--sheet-only", "--json", "--oca", "--xdts"])"));
    EXPECT_EQ(doc.at("child_arguments").back(), "{path}");
}

struct ExclusionCase {
    std::vector<std::string> words;
    bool refused;
};

class Exclusions : public testing::TestWithParam<ExclusionCase> {};

TEST_P(Exclusions, FollowTheTableInEitherOrder) {
    std::vector<std::string> words = GetParam().words;
    // With a project path present, a usage error cannot come from a missing path.
    words.push_back("p.vorlen");
    const ParsedDumpOptions parsed = parse(words);
    // The comparison holds only when a status is set and equals exit_usage; an empty status counts
    // as not refused.
    EXPECT_EQ(parsed.exit_status == std::optional<int>(exit_usage), GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(Table, Exclusions,
                         testing::Values(ExclusionCase{{"--unique", "--xsheet"}, true},
                                         ExclusionCase{{"--xsheet", "--unique"}, true},
                                         ExclusionCase{{"--sheet", "--sheet-only"}, true},
                                         ExclusionCase{{"--sheet-only", "--xsheet"}, true},
                                         ExclusionCase{{"--quiet", "--verbose"}, true},
                                         ExclusionCase{{"--sheet", "--unique"}, false},
                                         ExclusionCase{{"--mark", "--sheet-only"}, false}));

TEST(DumpOptions, TheRecordKeepsTheOptionsThatShapeTheFiles) {
    const ParsedDumpOptions parsed =
        parse({"--mark", "--quiet", "--sync", "--layer", "Ink", "--skip-unchanged", "--jobs", "3", "p.vorlen"});
    ASSERT_FALSE(parsed.exit_status);
    // --quiet, --sync, --skip-unchanged and --jobs are dropped, "--layer Ink" becomes one word,
    // and the compression is listed though it was not given.
    const std::vector<std::string> expected{"--mark", "--layer=Ink", "--compression=default"};
    EXPECT_EQ(output_shaping_options(parsed.options), expected);
}

TEST(DumpOptions, BatchPassesOnWhatTheTableMarks) {
    const ParsedDumpOptions parsed =
        parse({"--mark", "--clip", "-a", "--clip", "b c", "--frames", ":5", "--jobs", "4", "-o", "out", "--sheet",
               "--quiet", "p.vorlen", "q.vorlen"});
    ASSERT_FALSE(parsed.exit_status);
    // The output folder, job count and paths stay behind, and --threads=2 comes from the second
    // argument below, not from --jobs 4. Joined by =, the value -a stays in one word with --clip.
    // The order is not that of the command line: --sheet was given after the clips but precedes
    // them.
    const std::vector<std::string> expected{"--mark",  "--sheet",           "--clip=-a",
                                            "--clip=b c", "--frames=:5", "--quiet", "--compression=default",
                                            "--threads=2"};
    EXPECT_EQ(batch_child_options(parsed.options, 2), expected);
    // What the batch passes on reads back as the same choices.
    std::vector<std::string> again = batch_child_options(parsed.options, 2);
    // The child list holds options only, so a path is added before it is parsed.
    again.push_back("p.vorlen");
    const ParsedDumpOptions child = parse(again);
    ASSERT_FALSE(child.exit_status);
    EXPECT_EQ(child.options.clips, parsed.options.clips);
    EXPECT_EQ(child.options.frames, parsed.options.frames);
    EXPECT_TRUE(child.options.mark && child.options.sheet && child.options.quiet);
}

}  // namespace
