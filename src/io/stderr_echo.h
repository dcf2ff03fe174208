// Warnings about lost results go to the screen and to the error stream, so
// that they reach the user even when standard output is a log or nowhere;
// but they are shown once where both streams end up in one place.
#pragma once

#include <string_view>

namespace trifex {

// Whether the two open descriptors are the same file (terminal, log file,
// pipe or device).
bool same_open_file(int fd_a, int fd_b);

// Writes `text`, already printed on stdout, to stderr as well, unless stderr
// is the same file as stdout. stdout is flushed first, so that the two copies
// keep the order of the lines around them.
void echo_on_stderr(std::string_view text);

}  // namespace trifex
