/*
 * Renders the option table twice: as --help text for people and as one line of JSON for other
 * tools. Both walk dump_option_table() in order, so a new table entry shows up in each without a
 * change here. They differ in internal options, those with an empty help: the text leaves them
 * out, the JSON lists them and marks them. The text side builds on append_wrapped, which needs to
 * be told the column where its caller has stopped writing.
 */
#include "tools/option_text.hpp"

#include <fmt/format.h>

#include <string_view>

#include "base/json_text.hpp"
#include "tools/batch_status.hpp"
#include "tools/dump_options.hpp"

namespace {

constexpr std::size_t line_width = 79;
constexpr std::size_t help_column = 23;  // where the options' help begins

// Appended as it stands, not through append_wrapped, so its lines have to be kept within
// line_width by hand. The same goes for closing_text.
constexpr std::string_view about_text =
    "Prints the project's information record and its clips and layers, then writes\n"
    "every frame of every layer as a PNG file to DIR/dump_<clip>/<layer>/.\n"
    "\n"
    "Given several projects or a folder (searched for *.vorlen files), dumps each\n"
    "project to DIR/<project name>/, several at a time, and ends with a summary.\n";

constexpr std::string_view closing_text =
    "Pictures appear whole: each is written to a temporary file beside it and\n"
    "renamed into place. Symbolic links inside DIR are never followed. SIGINT or\n"
    "SIGTERM stops after the pictures under way, with a summary; a second one stops\n"
    "at once.\n"
    "\n"
    "exit status: 0 on success, 1 when a project cannot be read, the pictures or\n"
    "stdout cannot be written (or, with --strict, a frame is damaged), 2 on a usage\n"
    "error, 130 or 143 when stopped by SIGINT or SIGTERM.\n";

// Appends the words of `text` to `out`, lines broken before `line_width`, each new
// line indented by `indent`; `column` is where the first word starts.
void append_wrapped(std::string& out, std::string_view text, std::size_t column, std::size_t indent) {
    bool first = true;
    while (!text.empty()) {
        const auto space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        // Two spaces in a row give an empty word, which would otherwise add a space of its own.
        if (word.empty()) continue;
        // Counts the space before the word: at column 70 a word of 8 just fits (70 + 1 + 8 = 79),
        // one of 9 moves to the next line. The first word is placed without this test, and a word
        // longer than a line is never split.
        if (!first && column + 1 + word.size() > line_width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
}

// "[--clip NAME]...", "[-o DIR]", "[--quiet]"
std::string synopsis_word(const DumpOption& option) {
    const std::string_view shown = option.alias.empty() ? option.name : option.alias;
    std::string word = fmt::format("[{}", shown);
    if (!option.value.empty()) word += fmt::format(" {}", option.value);
    word += ']';
    if (option.repeatable) word += "...";
    return word;
}

std::string option_help(const DumpOption& option) {
    std::string help(option.help);
    if (option.repeatable) help += " (repeatable)";
    const auto excluded = excluded_options(option);
    for (std::size_t i = 0; i < excluded.size(); ++i) {
        // Index 0 is tested first, so a single name gets no "and". Three names give "; excludes
        // --a, --b and --c".
        help += i == 0 ? "; excludes " : i + 1 == excluded.size() ? " and " : ", ";
        help += excluded[i];
    }
    return help;
}

void append_json_names(std::string& out, const std::vector<std::string_view>& names) {
    out += '[';
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += json_string(names[i]);
    }
    out += ']';
}

}  // namespace

std::string help_text() {
    std::string text = "usage: vorlen-dump ";
    std::string synopsis;
    for (const DumpOption& option : dump_option_table()) {
        if (!option.help.empty()) synopsis += synopsis_word(option) + " ";
    }
    synopsis += "PATH...";
    // Both sizes are taken before the call changes text: 19, the length of "usage: vorlen-dump ",
    // so later lines align under the first option. This holds only while text is still a single
    // line.
    append_wrapped(text, synopsis, text.size(), text.size());
    text += "\n\n";
    text += about_text;
    text += "\noptions:\n";
    for (const DumpOption& option : dump_option_table()) {
        if (option.help.empty()) continue;
        std::string head = "  ";
        if (!option.alias.empty()) head += fmt::format("{}, ", option.alias);
        head += option.name;
        if (!option.value.empty()) head += fmt::format(" {}", option.value);
        text += head;
        // At least two spaces must separate an option from its help. A head of 21 characters still
        // leaves them before column 23; one of 22 puts the help on a line of its own.
        if (head.size() + 2 > help_column) {
            text += '\n';
            text.append(help_column, ' ');
        } else {
            text.append(help_column - head.size(), ' ');
        }
        append_wrapped(text, option_help(option), help_column, help_column);
        text += '\n';
    }
    text += '\n';
    text += closing_text;
    return text;
}

std::string describe_options_json(const std::string& version) {
    std::string out = "{\"version\": ";
    out += json_string(version);
    out += ", \"options\": [";
    bool first = true;
    for (const DumpOption& option : dump_option_table()) {
        if (!first) out += ", ";
        first = false;
        out += "{\"name\": ";
        out += json_string(option.name);
        out += ", \"aliases\": ";
        // The table has room for one alias, but the JSON gives a list, empty when there is none.
        append_json_names(out, option.alias.empty() ? std::vector<std::string_view>{}
                                                    : std::vector<std::string_view>{option.alias});
        out += ", \"value\": ";
        if (option.value.empty()) {
            out += "null";
        } else {
            out += json_string(option.value);
        }
        out += ", \"help\": ";
        // The bare help, without the additions of option_help: repeatable and excludes are members
        // of their own below.
        out += json_string(option.help);
        // fmt writes a bool as true or false, which is also how JSON spells it.
        out += fmt::format(", \"batch\": {}, \"shapes_output\": {}, \"repeatable\": {}, \"internal\": {}, "
                           "\"excludes\": ",
                           option.batch, option.shapes, option.repeatable, option.help.empty());
        append_json_names(out, excluded_options(option));
        out += '}';
    }
    out += "], \"child_arguments\": ";
    // Held in a local because the string views made from it point into its strings.
    const auto words = child_arguments("{status_fd}", "{out}", "{folder}", "{path}");
    append_json_names(out, std::vector<std::string_view>(words.begin(), words.end()));
    out += '}';
    return out;
}
