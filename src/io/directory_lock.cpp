/*
 * Guards a directory by holding an flock on an open descriptor. acquire opens the file, checks its
 * type and locks it, storing the descriptor only on success; lock_working_directory turns the
 * outcome into a return, a warning or an exit. The lock lasts as long as the directory_lock
 * object, so that must outlive all work on the files.
 */
#include "io/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trifex {

directory_lock::~directory_lock() {
  if (fd_ >= 0) ::close(fd_);
}

lock_outcome directory_lock::acquire(const std::string& path) {
  // Read access suffices for flock, and lets a lock file of another user
  // (or a read-only one) serve as well.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return lock_outcome::unavailable;
  struct stat state;
  if (::fstat(fd, &state) != 0 || !S_ISREG(state.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return lock_outcome::unavailable;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, which the caller prints, so the reason is kept across it.
    const int failure = errno;
    ::close(fd);
    errno = failure;
    return failure == EWOULDBLOCK ? lock_outcome::taken : lock_outcome::unavailable;
  }
  // An earlier lock is given up only once the new one is held; a failed attempt leaves it in
  // place.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return lock_outcome::held;
}

void lock_working_directory(directory_lock* lock) {
  switch (lock->acquire(DIRECTORY_LOCK_NAME)) {
    case lock_outcome::held: return;
    case lock_outcome::taken:
      std::fprintf(stderr,
                   "ERROR: another trifex is running in this directory (it holds \"%s\").\n"
                   "       Only one may work on the files of a directory at a time.\n",
                   DIRECTORY_LOCK_NAME);
      std::exit(1);
    case lock_outcome::unavailable:
      std::fprintf(stderr,
                   "WARNING: can't lock \"%s\" (%s): a second trifex in this directory would not be "
                   "refused\n",
                   DIRECTORY_LOCK_NAME, std::strerror(errno));
      return;
  }
}

}  // namespace trifex
