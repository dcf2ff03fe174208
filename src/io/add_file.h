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

// One check. *addfile_state counts the consecutive checks that found the
// add-file; at the second one its bytes are appended to `workfile` (after a
// newline when the file does not end with one) and the add-file is deleted.
// The assignment file is replaced crash-safely, so it holds either the old
// lines or the old and the new ones; the add-file goes only after that.
// Returns 0 (merged, waiting, or no add-file) or one of the error codes, after
// which the caller switches the feature off; the assignment file is then
// unchanged.
int process_add_file(const std::string& workfile, const std::string& addfile, int* addfile_state, int verbosity);

}  // namespace trifex
