// The add-file: new assignments dropped into worktodo.add are merged into
// the assignment file once the add-file was seen on two consecutive checks.
#pragma once

#include <string>

namespace trifex {

constexpr int kAddFileOk = 0;
constexpr int kAddFileCantOpenWorkfile = 3;
constexpr int kAddFileCantDelete = 6;
constexpr int kAddFileCantRead = 7;
constexpr int kAddFileCantWrite = 8;

// Where a merge moves the add-file before it reads it: `addfile` + ".merging".
std::string add_file_aside_name(const std::string& addfile);

// Where the merge records how much of the aside file is in the assignment
// file already: `addfile` + ".merged", one line "<device> <inode> <merged
// bytes> <size seen> <time seen>" naming the aside file it belongs to.
std::string add_file_record_name(const std::string& addfile);

// One check. *addfile_state counts the consecutive checks that found the
// add-file (or a moved-aside one still being merged); at the second one the
// merge runs. The add-file is renamed to its aside name, so that lines a
// feeder appends by name from then on go to a new add-file, left for the next
// checks; a writer that keeps the old one open goes on writing to the aside
// file. Each merge appends the aside file's whole lines not merged yet to
// `workfile` (after a newline when the file does not end with one; to the
// file a link at `workfile` points to) and records the merged length
// durably. The aside file is deleted only once no other process has it open
// for writing (a read lease shows that) and all of it, a last line without
// its newline included, is merged; where no lease can be had (another user's
// file, a file system without leases), once it has not grown for
// `quiet_seconds` between merges. Until then a new add-file waits. The
// assignment file is replaced crash-safely and every rename and removal is
// synced, so a crash or power cut loses no line; it may merge the lines of
// the last merge once more. Returns 0 (merged, waiting, or no add-file) or
// one of the error codes, after which the caller switches the feature off;
// the assignment file is then unchanged by that step, and the lines not
// merged are in the add-file or its aside file.
int process_add_file(const std::string& workfile, const std::string& addfile, int* addfile_state, int verbosity,
                     int quiet_seconds = 0);

}  // namespace trifex
