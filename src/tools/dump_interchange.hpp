#pragma once
// vorlen-dump's interchange outputs: --json (one listing line per project) and --oca,
// --xdts (each selected clip as an Open Cel Animation folder or an exchange timesheet).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/dump_options.hpp"

class DecodeControl;
class File;
class OutputFolder;

// Prints a listing line for each path in the order given (a folder: one for each project
// found in it) and returns the exit status: exit_failed when any line is not "ok".
int print_listing_lines(const DumpCommandOptions& options);

struct InterchangeReport {
    std::uint64_t documents = 0;
    std::uint64_t pictures = 0;          // drawings written beside the documents
    std::uint64_t damaged = 0;           // frames read whose data is damaged (as read_frame, blank or partial)
    std::string first_damaged;           // where the first is, and why
    std::vector<std::string> failures;   // a clip that could not be written, and why
    std::vector<std::string> empty;      // clips that show no selected position: no document
    bool stopped = false;
};

// Writes the selected clips of the project (--clip) with their selected layers (--layer)
// over their frame range (--mark: the mark range; within --frames) as --oca and --xdts
// ask; names each document written on `out` (none: nullptr). Throws what reading the
// project throws.
InterchangeReport write_interchange(File& file, const OutputFolder& folder, const DumpCommandOptions& options,
                                    DecodeControl& control, std::FILE* out);
