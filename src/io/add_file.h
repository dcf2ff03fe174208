// The add-file: new assignments dropped into worktodo.add are merged into
// the assignment file once the add-file was seen on two consecutive checks.
#pragma once

#include <string>

namespace trifex {

constexpr int ADDFILE_OK = 0;
constexpr int ADDFILE_CANT_OPEN_WORKFILE = 3;
constexpr int ADDFILE_CANT_DELETE = 6;
constexpr int ADDFILE_CANT_READ = 7;
constexpr int ADDFILE_CANT_WRITE = 8;

// Where a merge moves the add-file before it reads it: `addfile` + ".merging".
std::string add_file_aside_name(const std::string& addfile);

// One check. *addfile_state counts the consecutive checks that found the
// add-file (or a moved-aside one left by an interrupted merge); at the second
// one the add-file is first renamed to its aside name, so that lines a feeder
// appends from then on go to a new add-file, left for the next checks. The
// aside file's bytes are appended to `workfile` (after a newline when the
// file does not end with one; to the file a link at `workfile` points to),
// and it is deleted after that. An aside file found at the merge, the rest
// of an interrupted one, is merged first, its lines being the older ones.
// The assignment file is replaced crash-safely, so it holds either the old
// lines or the old and the new ones. Returns 0 (merged, waiting, or no
// add-file) or one of the error codes, after which the caller switches the
// feature off; the assignment file is then unchanged, and the lines not
// merged are in the add-file or its aside file.
int process_add_file(const std::string& workfile, const std::string& addfile, int* addfile_state, int verbosity);

}  // namespace trifex
