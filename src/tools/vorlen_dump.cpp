// vorlen-dump: prints a project's records and its clip and layer listing, and
// writes its frames to PNG files.

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "container/file.hpp"
#include "container/mmap.hpp"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // the project could not be read or the pictures not written
constexpr int exit_usage = 2;

constexpr const char* usage_text =
    "usage: vorlen-dump [-h] [--list] [--mark] [-o DIR] PROJECT.vorlen\n"
    "\n"
    "Prints the project's information record and its clips and layers, then writes\n"
    "every frame of every layer as a PNG file to DIR/dump_<clip>/<layer>/.\n"
    "\n"
    "options:\n"
    "  -o, --output DIR  folder to write the pictures into (created if missing;\n"
    "                    default: the current folder)\n"
    "  --mark            write only the frames from each clip's mark-in to its\n"
    "                    mark-out position, to DIR/markin_markout_<clip>/<layer>/\n"
    "  --list            print the records and the listing only; write no pictures\n"
    "  -h, --help        show this help and exit\n"
    "\n"
    "exit status: 0 on success, 1 when the project cannot be read or the pictures\n"
    "cannot be written, 2 on a usage error.\n";

struct Options {
    std::string project;
    std::filesystem::path output = ".";
    bool mark = false;
    bool list_only = false;
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vorlen-dump: %s\n%s", message.c_str(), usage_text);
    return exit_usage;
}

// The same checks as the Python module makes before it maps a project.
std::string check_project_path(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return "Given path does not exist.";
    if (!std::filesystem::is_regular_file(status)) return "Given path is not a file.";
    if (std::filesystem::path(path).extension() != ".vorlen") return "Given path needs to point to a '*.vorlen' file.";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool have_project = false;
    bool options_ended = false;  // after "--" every argument is a file name
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool is_option = !options_ended && arg.size() > 1 && arg[0] == '-';
        if (!is_option) {
            if (have_project) return usage_error("too many arguments");
            options.project = arg;
            have_project = true;
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            return exit_ok;
        } else if (arg == "--mark") {
            options.mark = true;
        } else if (arg == "--list") {
            options.list_only = true;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 >= argc) return usage_error(arg + " needs a folder");
            options.output = argv[++i];
        } else if (arg.rfind("--output=", 0) == 0) {
            options.output = arg.substr(std::strlen("--output="));
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    if (!have_project) return usage_error("no project file given");

    if (const std::string problem = check_project_path(options.project); !problem.empty()) {
        std::fprintf(stderr, "vorlen-dump: %s: %s\n", options.project.c_str(), problem.c_str());
        return exit_failed;
    }
    try {
        mio::mmap_source mapping(options.project);
        File file(mapping);
        if (options.list_only) {
            file.info.print_info();
            std::fputs("\n", stdout);
            file.print_layers();
            return exit_ok;
        }
        file.print_layers();
        std::filesystem::create_directories(options.output);
        if (options.mark) {
            file.dump_file_mark(options.output);
        } else {
            file.dump_file(options.output);
        }
        std::fflush(stdout);
        return exit_ok;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "vorlen-dump: %s: %s\n", options.project.c_str(), e.what());
        return exit_failed;
    }
}
