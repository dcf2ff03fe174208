/*
 * Replaces a file by filling a temporary one beside it, syncing that and renaming it over the
 * target, then syncing the directory. Cleanup calls may overwrite errno, so it is saved before
 * them and restored for the caller.
 */
#include "io/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/file_path.h"
#include "io/unique_file.h"
#include "platform/test_seams.h"

namespace trifex {

bool flush_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0 || std::ferror(file)) return false;
  // Devices and pipes cannot be synced; their data is handed on already.
  const int fd = ::fileno(file);
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return false;
  return true;
}

bool sync_directory_of(const std::string& path) {
  const std::string directory = directory_part(path);
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  const int saved_errno = errno;
  ::close(fd);
  errno = saved_errno;
  return synced;
}

bool remove_durably(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return false;
  // The result is ignored: the file is already gone, so a failed sync does not turn the removal
  // into a failure.
  sync_directory_of(path);
  return true;
}

replace_result replace_file(const std::string& target, const std::string& temp_name,
                            const std::function<bool(std::FILE*)>& fill) {
  const std::string directory = directory_part(target);
  std::string temp_path;
  const int fd = create_unique_file(directory + temp_name, &temp_path);
  if (fd < 0) return replace_result::temp_not_created;
  std::FILE* temp = ::fdopen(fd, "wb");
  if (temp == nullptr) {
    const int saved_errno = errno;
    ::close(fd);
    ::unlink(temp_path.c_str());
    errno = saved_errno;
    return replace_result::temp_not_created;
  }

  bool written = fill(temp);
  int saved_errno = errno;
  if (written) {
    struct stat old_state;
    // The mode is set before the flush, so the fsync comes after it. A target that does not exist
    // yet leaves the temporary file's own mode in place.
    if (::lstat(target.c_str(), &old_state) == 0 && S_ISREG(old_state.st_mode)) {
      ::fchmod(fd, old_state.st_mode & 07777);
    }
    written = flush_to_disk(temp);
    saved_errno = errno;
  }
  // Closed even after a failed fill, to release the descriptor. A close error counts only if all
  // went well so far, so the first error's errno is kept.
  if (std::fclose(temp) != 0 && written) {
    written = false;
    saved_errno = errno;
  }
  if (!written) {
    ::unlink(temp_path.c_str());
    errno = saved_errno;
    return replace_result::write_failed;
  }
  test_kill_point("before-rename:" + target.substr(directory.size()));
  if (std::rename(temp_path.c_str(), target.c_str()) != 0) {
    saved_errno = errno;
    ::unlink(temp_path.c_str());
    errno = saved_errno;
    return replace_result::rename_failed;
  }
  // The new content is in place by now, so a failed directory sync still returns ok.
  sync_directory_of(target);
  return replace_result::ok;
}

}  // namespace trifex
