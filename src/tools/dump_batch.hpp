#pragma once
// Batch mode of vorlen-dump: many projects, each dumped by a child process of the
// tool into its own folder below OUT, a few at a time.

#include <string>
#include <vector>

#include "tools/dump_plan.hpp"

// Runs `self` once per project with the given arguments, then
// "--status-fd 3 -o <out> --into <folder> -- <path>". At most `jobs` children run at
// once; each child's stdout is printed whole when it ends. Children end with the
// batch (PR_SET_PDEATHSIG). Shows "[batch] ..." progress and the summary on stderr.
// On a stop signal, passes SIGTERM to the children, starts no more, waits for them
// and reports. Returns the exit status: 0, 1 when a project failed or stdout could not
// be written, 128 + the signal when stopped.
int run_batch(const std::string& self, const std::vector<std::string>& child_args, const std::string& out,
              const std::vector<BatchProject>& projects, unsigned jobs, bool quiet);
