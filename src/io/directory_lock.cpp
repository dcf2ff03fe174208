#include "io/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "io/stray_temp_files.h"

namespace trifex {

lock_outcome directory_lock::acquire(const std::string& path) {
  // Read access suffices for flock, and lets a lock file of another user
  // (or a read-only one) serve as well.
  unique_fd fd = open_regular(path, O_RDONLY | O_CREAT, link_rule::never);
  if (!fd) return lock_outcome::unavailable;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? lock_outcome::taken : lock_outcome::unavailable;
  }
  fd_ = std::move(fd);
  return lock_outcome::held;
}

void lock_working_directory(directory_lock* lock) {
  switch (lock->acquire(kDirectoryLockName)) {
    case lock_outcome::held:
      // Only the holder of the lock may take them for left-overs: no other
      // program of ours works here now.
      remove_stray_temp_files(".");
      return;
    case lock_outcome::taken:
      std::fprintf(stderr,
                   "ERROR: another trifex is running in this directory (it holds \"%s\").\n"
                   "       Only one may work on the files of a directory at a time.\n",
                   kDirectoryLockName);
      std::exit(1);
    case lock_outcome::unavailable:
      std::fprintf(stderr,
                   "WARNING: can't lock \"%s\" (%s): a second trifex in this directory would not be "
                   "refused\n",
                   kDirectoryLockName, std::strerror(errno));
      return;
  }
}

}  // namespace trifex
