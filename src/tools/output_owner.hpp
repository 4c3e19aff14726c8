#pragma once
// Outputs with an owner. A dump (or a batch) holds a lock on the folder it writes
// into (flock on ".vorlen-dump.lock" in it) for as long as it runs: a second run into
// the same folder fails at once, or waits with --wait. A project's folder keeps the
// record of what wrote it (output_record.hpp): writing another project into it is an
// error unless --force; writing the same project again replaces its files and removes
// those it no longer writes; with --skip-unchanged a project whose record matches is
// not written again. The record is written last, so a dump stopped at any moment
// leaves no record, and the next run writes the project again.

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <optional>

#include "export/output/output_folder.hpp"
#include "tools/dump_options.hpp"
#include "tools/output_record.hpp"

inline constexpr const char* lock_file_name = ".vorlen-dump.lock";

// Another run owns the folder, or the folder holds another project's dump.
class OwnerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Locks `folder` for the rest of the process (the lock goes with it, also when it is
// killed). With `wait`, waits for the run that holds it (a stop signal ends the wait).
// Throws OwnerError, or OutputError when the lock file cannot be made.
void lock_folder(const OutputFolder& folder, bool wait);

// A file below the folder by its path relative to it, and its inode.
using FolderFiles = std::unordered_map<std::string, unsigned long>;

class OwnedOutput {
public:
    OwnedOutput(OutputFolder folder, bool created, OutputRecord record, std::optional<OutputRecord> previous,
                FolderFiles before)
        : folder_(std::move(folder)), created_(created), record_(std::move(record)), previous_(std::move(previous)),
          before_(std::move(before)) {}

    const OutputFolder& folder() const { return folder_; }
    bool skipped = false;  // the record matched: nothing to write

    // After the project was dumped whole: removes the files of the previous record that
    // this run did not write again, then writes the record. Throws OutputError.
    void finish();

    // After a dump that failed: a folder this run made and left without a file goes,
    // with the lock and the empty folders in it.
    void abandon();

private:
    OutputFolder folder_;
    bool created_;
    OutputRecord record_;
    std::optional<OutputRecord> previous_;
    FolderFiles before_;
};

// The project's folder (OUT, or OUT/<--into> for a project of a batch), created,
// locked and checked against its record. `head`: the project's first bytes, hashed
// into the record. Throws OwnerError or OutputError.
OwnedOutput open_owned_output(const DumpCommandOptions& options, const std::string& project, std::string_view head);
