// The assignment file: fetching the first usable assignment, and removing a
// finished one or raising its lower bit level.
#pragma once

#include <cstdint>
#include <string>

namespace trifex {

// Results of get_next_assignment.
constexpr int WORKTODO_OK = 0;
constexpr int WORKTODO_CANT_OPEN = 1;
constexpr int WORKTODO_NO_ASSIGNMENT = 2;

// Results of clear_assignment.
constexpr int CLEAR_OK = 0;
constexpr int CLEAR_CANT_OPEN = 3;       // the assignment file cannot be read
constexpr int CLEAR_CANT_OPEN_TEMP = 4;  // the temporary file cannot be created or written
constexpr int CLEAR_NOT_FOUND = 5;       // the assignment is not (or no longer) in the file
constexpr int CLEAR_CANT_RENAME = 6;     // the temporary file cannot replace the assignment file

// The temporary file of every rewrite of the assignment file is this name
// with a dot and six random characters, in the assignment file's directory.
constexpr const char* WORKTODO_TEMP_NAME = "__worktodo__.tmp";

// Stores the first line that parses and passes check_assignment. Lines that
// do not are reported (verbosity >= 1) and passed over; blank lines and
// comments silently.
int get_next_assignment(const std::string& workfile, uint32_t* exponent, int* bit_min, int* bit_max,
                        int verbosity);

// Rewrites the assignment file without the first line that holds
// (exponent, bit_min, bit_max), together with the comment block directly above
// it, when new_bit_min is not strictly between bit_min and bit_max (clear);
// otherwise that line gets new_bit_min as its lower bit level, keeping its key
// and everything after its upper bit level (modify). Every other line is
// copied byte for byte, whatever its length. The file is replaced only once
// the new content is safely on disk; on any failure it stays as it was and
// the temporary file is removed. A link at `workfile` stays a link: the file
// it points to is replaced. The file's own permission bits do not stop the
// rewrite (they are kept). For CLEAR_CANT_OPEN_TEMP and CLEAR_CANT_RENAME,
// *reason (when given) receives the errno of the failure.
int clear_assignment(const std::string& workfile, uint32_t exponent, int bit_min, int bit_max, int new_bit_min,
                     int* reason = nullptr);

// The caller's messages for the results above; a non-zero `reason` is
// appended in parentheses to the messages of the temporary file.
void print_get_next_assignment_error(int result, const std::string& workfile);
void print_clear_assignment_error(int result, const std::string& workfile, int reason = 0);

}  // namespace trifex
