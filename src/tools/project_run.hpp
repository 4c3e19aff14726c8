#pragma once
// One project dumped by vorlen-dump: read it, check what the options select in it,
// then print its records and listing and write its pictures. Errors as they happen,
// one line each on stderr, or for a project of a batch to the batch's status pipe.

#include <string>

#include "tools/dump_options.hpp"

// The exit status: exit_ok, exit_failed, or 128 + the signal that stopped it.
int run_project(const std::string& project, const DumpCommandOptions& options);
