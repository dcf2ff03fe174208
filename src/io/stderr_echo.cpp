/*
 * Copies warnings to stderr unless device and inode numbers show that stdout leads to the same
 * place.
 */
#include "io/stderr_echo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace trifex {

bool same_open_file(int fd_a, int fd_b) {
  struct stat a;
  struct stat b;
  // A failed fstat counts as different files, so the copy is still attempted.
  return ::fstat(fd_a, &a) == 0 && ::fstat(fd_b, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void echo_on_stderr(std::string_view text) {
  std::fflush(stdout);
  if (same_open_file(STDOUT_FILENO, STDERR_FILENO)) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace trifex
