#pragma once
// Batch mode of vorlen-dump: many projects, each dumped by a child process of the
// tool into its own folder below OUT, a few at a time.

#include <string>
#include <vector>

#include "tools/dump_plan.hpp"

// Runs `self` once per project with the given arguments, then
// the child arguments of batch_status.hpp. At most `jobs` children run at once; their
// stdout and stderr are passed on line by line as they come, and a project that fails
// is told at once. Children end with the batch (PR_SET_PDEATHSIG). Shows "[batch] ..."
// progress and the summary on stderr, unless `quiet`.
// On a stop signal, passes SIGTERM to the children, starts no more, waits for them
// and reports. Returns the exit status: 0, 1 when a project failed or stdout could not
// be written, 128 + the signal when stopped.
int run_batch(const std::string& self, const std::vector<std::string>& child_args, const std::string& out,
              const std::vector<BatchProject>& projects, unsigned jobs, bool quiet);
