// Paths of the files the program replaces: where a name really lives when
// it is a symbolic link (users keep work files on another disk), and the
// directory a temporary file must go to so that a rename can replace it.
#pragma once

#include <sys/types.h>

#include <string>

namespace trifex {

// The directory part of `path` with its final '/', or "" for a bare name.
std::string directory_part(const std::string& path);

// Whether a link owned by `owner` may be followed: it is this process's
// effective user's own, or root's (root can point anywhere anyway).
bool trusted_link_owner(uid_t owner);

enum class link_walk { ok, foreign_link, failed };

// Follows `path` through symbolic links, link by link (relative ones from
// the link's own directory), to the name that is not a link, which lands in
// *target. A name that does not exist is its own end, so a dangling link
// yields the missing name it points to. Stops at the first link whose owner
// is not trusted (foreign_link), after too many links or at a cycle
// (failed, errno ELOOP), or when a link cannot be read (failed, errno).
link_walk walk_links(const std::string& path, std::string* target);

// walk_links as a yes or no: false with errno EACCES for a link of another
// user (as the kernel's protected-symlinks rule refuses one), or the failure's
// errno.
bool final_link_target(const std::string& path, std::string* target);

}  // namespace trifex
