/*
 * Resolves a path through symbolic links by hand, so that the owner of each link can be checked
 * before it is followed. walk_links does the steps, and final_link_target turns its outcome into a
 * bool with errno set.
 */
#include "io/file_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace trifex {
namespace {

// The text of the link at `path`, however long.
bool read_link(const std::string& path, std::string* text) {
  for (std::size_t size = 256; size <= (1u << 20); size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    // readlink cuts a long text without an error, so a completely filled buffer may be incomplete
    // and is retried at twice the size.
    if (static_cast<std::size_t>(n) < size) {
      text->assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
  }
  errno = ENAMETOOLONG;
  return false;
}

}  // namespace

std::string directory_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool trusted_link_owner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

link_walk walk_links(const std::string& path, std::string* target) {
  // The limit the kernel applies to a path's links.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  // Hops 0 to 40 allow 40 links to be followed and the name after the last one still to be
  // examined.
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat state;
    if (::lstat(current.c_str(), &state) != 0 || !S_ISLNK(state.st_mode)) {
      *target = current;
      return link_walk::ok;
    }
    if (!trusted_link_owner(state.st_uid)) {
      *target = current;
      return link_walk::foreign_link;
    }
    std::string next;
    if (!read_link(current, &next)) return link_walk::failed;
    // A relative text counts from the link's directory: "../w.txt" read from "data/work" gives
    // "data/../w.txt".
    current = next.empty() || next[0] == '/' ? next : directory_part(current) + next;
  }
  errno = ELOOP;
  return link_walk::failed;
}

bool final_link_target(const std::string& path, std::string* target) {
  switch (walk_links(path, target)) {
    case link_walk::ok: return true;
    case link_walk::foreign_link: errno = EACCES; return false;
    case link_walk::failed: return false;
  }
  return false;
}

}  // namespace trifex
