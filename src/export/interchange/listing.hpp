#pragma once
// The machine-readable listing of a project: one JSON object on one line, with every
// record field under the name Python gives it, for tools that index many projects.
//   {"path", "ok": true, "info": {...}, "clips": [{..., "frame_range", "layers": [{...}]}]}
//   {"path", "ok": false, "error": {"type", "message"}}
// Enumerations are their members' names; the password shows as the record text masks
// it; a non-finite number is null; text that is not UTF-8 has U+FFFD in its place (the
// path: the surrogates Python's os.fsdecode gives such bytes).
// listing.schema.json (shipped with the Python package) describes the line.

#include <exception>
#include <string>

class File;

// The line of a project that opened; `path` as the caller gave it. No line break.
std::string listing_json(const File& file, const std::string& path);

// The line of a project that could not be read: `type` names the Python exception that
// opening it raises ("ValueError", "RuntimeError", "OSError", ...).
std::string listing_error_json(const std::string& path, const std::string& type, const std::string& message);

// The Python exception type that opening a project raises for this failure of the core.
std::string listing_error_type(const std::exception& error);
