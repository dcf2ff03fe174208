#include "io/file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace trifex {

bool flush_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0 || std::ferror(file)) return false;
  // Devices and pipes cannot be synced; their data is handed on already.
  const int fd = ::fileno(file);
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return false;
  return true;
}

replace_result replace_file(const std::string& target, const std::string& temp_name,
                            const std::function<bool(std::FILE*)>& fill) {
  std::FILE* temp = std::fopen(temp_name.c_str(), "wb");
  if (temp == nullptr) return replace_result::temp_not_created;

  bool written = fill(temp);
  int saved_errno = errno;
  if (written) {
    struct stat old_state;
    if (::stat(target.c_str(), &old_state) == 0) ::fchmod(::fileno(temp), old_state.st_mode & 07777);
    written = flush_to_disk(temp);
    saved_errno = errno;
  }
  if (std::fclose(temp) != 0 && written) {
    written = false;
    saved_errno = errno;
  }
  if (!written) {
    std::remove(temp_name.c_str());
    errno = saved_errno;
    return replace_result::write_failed;
  }
  if (std::rename(temp_name.c_str(), target.c_str()) != 0) {
    saved_errno = errno;
    std::remove(temp_name.c_str());
    errno = saved_errno;
    return replace_result::rename_failed;
  }
  return replace_result::ok;
}

}  // namespace trifex
