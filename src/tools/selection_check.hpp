#pragma once
// What --clip, --layer and --frames select in a project, checked before anything is
// written: a name that matches nothing is an error naming what the project has; a
// --frames range outside every selected layer is only a warning.

#include <optional>
#include <string>

#include "tools/dump_options.hpp"

class File;

// 'clip "nope" is not in the project; it has "Intro", "Outro"' for the first --clip
// (then --layer, among the selected clips' layers) that matches nothing; nullopt when
// every name matches. Names shown escaped for a terminal.
std::optional<std::string> unmatched_selection(const File& file, const DumpCommandOptions& options);

// '--frames 90:99 lies outside every selected layer (their entries: 2 to 4)' when
// --frames misses the entries of every selected layer; nullopt otherwise.
std::optional<std::string> frames_outside_layers(const File& file, const DumpCommandOptions& options);
