// Opening the program's own input files for reading: only regular files
// count, so that a directory, a FIFO or a device in their place (which could
// block the open, never end, or fail every read) is treated like a missing
// file.
#pragma once

#include <cstdio>
#include <string>

namespace trifex {

// The file opened for binary reading, or nullptr (errno ENOENT and the like
// from the open, EINVAL when it is not a regular file).
std::FILE* open_regular_file(const std::string& path);

}  // namespace trifex
