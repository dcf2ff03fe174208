// Opening the program's own files: only regular files count, so that a
// directory, a FIFO or a device in their place (which could block the open,
// never end, or fail every read) is treated like a missing or unusable file;
// and a symbolic link is followed only when it is the running user's own or
// root's. Programs run with more rights than the users who share their
// directory (root, typically), and a link of another user's at one of the
// program's names would make them read or write files that user may not
// (the kernel's protected-symlinks rule, made stricter for these files).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

namespace trifex {

// An open descriptor, closed with its owner (errno survives the close).
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// A stdio stream, closed with its owner.
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

enum class link_rule {
  trusted,  // follow links owned by this process's effective user or root
  never,    // the name itself must be the regular file (the program's own names)
};

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, ...;
// `mode` for a created file). The open never blocks (O_NONBLOCK until fstat
// has shown a regular file) and never becomes a controlling terminal; the
// descriptor is close-on-exec. Links in the final name are followed link by
// link, as `final_link_target` does, each one only when `links` allows it; the
// file reached is then opened with O_NOFOLLOW, so a link swapped in after the
// check is refused too. A dangling link followed with O_CREAT creates its
// target. On failure the descriptor is empty and errno tells why: the open's
// own errno (ENOENT, EACCES, ...), EINVAL for a file that is not regular,
// EACCES for a link of another user (as the kernel refuses one), ELOOP for
// any link under link_rule::never.
unique_fd open_regular(const std::string& path, int flags, link_rule links = link_rule::trusted,
                       mode_t mode = 0666);

// open_regular(path, O_RDONLY, links) as a stdio stream for binary reading,
// or nullptr with errno as above.
file_ptr open_regular_file(const std::string& path, link_rule links = link_rule::trusted);

// Whether `path` is a symbolic link that link_rule::trusted refuses.
bool is_foreign_link(const std::string& path);

// Prints "WARNING: "<path>" is a link owned by another user, it is not
// followed" when it is one; returns whether it printed.
bool warn_if_foreign_link(const std::string& path);

// The reason to show for a failed open_regular of `path` with errno `err`:
// "Not a regular file" (also for a FIFO without a reader, whose ENXIO would
// say little), "link owned by another user", or strerror's text.
std::string open_failure_text(const std::string& path, int err);

}  // namespace trifex
