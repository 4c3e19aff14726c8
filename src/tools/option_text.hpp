#pragma once
// The option table in words: the --help text, and the JSON document of
// --describe-options that other tools (vorlen_batch) read the options from.

#include <string>

// usage, what the tool does, each option the user may give, exit statuses.
std::string help_text();

// {"version": ..., "options": [{"name", "aliases", "value", "help", "batch",
// "shapes_output", "repeatable", "internal", "excludes"}, ...], "child_arguments": [...]}
// on one line.
// "child_arguments" is how a batch starts each project's process, after the batch's
// options: "{status_fd}", "{out}", "{folder}" and "{path}" stand for their values.
std::string describe_options_json(const std::string& version);
