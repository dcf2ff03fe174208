/*
 * Opens a path only when it leads to a regular file, and puts failures into words. Links are
 * resolved first, the open cannot block, and the descriptor is checked before anyone gets it.
 * Failures travel in errno, which open_failure_text later turns into a message.
 */
#include "io/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/file_path.h"

namespace trifex {

void unique_fd::reset() {
  if (fd_ < 0) return;
  // Closing after a failure must not change the failure's errno.
  const int saved_errno = errno;
  ::close(fd_);
  fd_ = -1;
  errno = saved_errno;
}

unique_fd open_regular(const std::string& path, int flags, link_rule links, mode_t mode) {
  std::string target = path;
  // Under link_rule::never the path is opened unresolved, so O_NOFOLLOW makes a link in its last
  // component fail with ELOOP.
  if (links == link_rule::trusted && !final_link_target(path, &target)) return unique_fd();
  unique_fd fd(::open(target.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) return fd;
  struct stat state;
  // Checking the descriptor, not the path, judges the very file that was opened; EINVAL outlives
  // the close because reset() restores errno.
  if (::fstat(fd.get(), &state) != 0 || !S_ISREG(state.st_mode)) {
    errno = EINVAL;
    return unique_fd();
  }
  if ((flags & O_NONBLOCK) == 0) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

file_ptr open_regular_file(const std::string& path, link_rule links) {
  unique_fd fd = open_regular(path, O_RDONLY, links);
  if (!fd) return nullptr;
  file_ptr file(::fdopen(fd.get(), "rb"));
  // The stream now closes the descriptor; had fdopen failed, fd would still own it.
  if (file) fd.release();
  return file;
}

bool is_foreign_link(const std::string& path) {
  std::string target;
  return walk_links(path, &target) == link_walk::foreign_link;
}

bool warn_if_foreign_link(const std::string& path) {
  if (!is_foreign_link(path)) return false;
  std::printf("WARNING: \"%s\" is a link owned by another user, it is not followed\n", path.c_str());
  return true;
}

std::string open_failure_text(const std::string& path, int err) {
  if (err == EINVAL) return "Not a regular file";
  struct stat state;
  if (err == ENXIO && ::stat(path.c_str(), &state) == 0 && !S_ISREG(state.st_mode)) return "Not a regular file";
  if (err == EACCES && is_foreign_link(path)) return "link owned by another user";
  return std::strerror(err);
}

}  // namespace trifex
