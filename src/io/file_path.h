// Paths of the files the program replaces: where a name really lives when
// it is a symbolic link (users keep work files on another disk), and the
// directory a temporary file must go to so that a rename can replace it.
#pragma once

#include <string>

namespace trifex {

// The directory part of `path` with its final '/', or "" for a bare name.
std::string directory_part(const std::string& path);

// Follows `path` through symbolic links, link by link (relative ones from
// the link's own directory), to the name that is not a link. A name that
// does not exist is its own end, so a dangling link yields the missing name
// it points to. False (errno ELOOP, or the reason a link could not be read)
// after too many links or a cycle.
bool final_link_target(const std::string& path, std::string* target);

}  // namespace trifex
