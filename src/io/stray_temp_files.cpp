/*
 * Deletes leftover temporary files from one directory, choosing them by name and then confirming
 * that each is a regular file. A name is split at its last dot into a six-character tail and a
 * prefix, which must be the work file's or a checkpoint's. A file that cannot be examined or
 * unlinked is skipped silently and is missing from the returned list.
 */
#include "io/stray_temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "io/worktodo.h"

namespace trifex {
namespace {

struct dir_closer {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool is_checkpoint_temp_prefix(const std::string& prefix) {
  // "M<digits>.ckp.tmp"
  constexpr const char* kSuffix = ".ckp.tmp";
  const std::size_t suffix_length = std::strlen(kSuffix);
  // The shortest accepted prefix has 10 characters, as in "M5.ckp.tmp"; this test also keeps the
  // size subtraction below from wrapping around.
  if (prefix.size() < 1 + 1 + suffix_length || prefix[0] != 'M') return false;
  if (prefix.compare(prefix.size() - suffix_length, suffix_length, kSuffix) != 0) return false;
  for (std::size_t i = 1; i < prefix.size() - suffix_length; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

}  // namespace

bool is_own_temp_name(const std::string& name) {
  constexpr std::size_t kSuffixLength = 6;
  // In "M77.ckp.tmp.aB3xY9", 18 characters long, the dot must be at index 18 - 6 - 1 = 11.
  if (name.size() < kSuffixLength + 2 || name[name.size() - kSuffixLength - 1] != '.') return false;
  for (std::size_t i = name.size() - kSuffixLength; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  const std::string prefix = name.substr(0, name.size() - kSuffixLength - 1);
  return prefix == WORKTODO_TEMP_NAME || is_checkpoint_temp_prefix(prefix);
}

std::vector<std::string> remove_stray_temp_files(const std::string& directory) {
  std::vector<std::string> removed;
  const std::unique_ptr<DIR, dir_closer> dir(::opendir(directory.c_str()));
  if (!dir) return removed;
  // Owned by dir, which closes it; lookups relative to it stay in the directory being listed.
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!is_own_temp_name(name)) continue;
    struct stat state;
    // lstat, not stat: a link of that name is not the program's, and
    // unlinking removes the name only, never what a link points to.
    if (::fstatat(dir_fd, name.c_str(), &state, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(state.st_mode)) continue;
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) removed.push_back(name);
  }
  if (!removed.empty()) ::fsync(dir_fd);
  return removed;
}

}  // namespace trifex
