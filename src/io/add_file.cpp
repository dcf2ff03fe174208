#include "io/add_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "io/file_path.h"
#include "io/file_replace.h"
#include "io/regular_file.h"
#include "io/worktodo.h"

namespace trifex {
namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

constexpr const char* DISABLED = "         Disabled worktodo.add feature until restart of trifex!\n";

// A writer that opened the add-file before it was moved aside may still
// append to it while it is merged; each round merges what arrived during
// the one before. A writer that never stops gets no more rounds than this.
constexpr int MERGE_ROUNDS_MAX = 16;

enum class copy_result { ok, read_failed, write_failed };

// Copies `from` to `to` in chunks. The last byte copied lands in *last
// (unchanged for an empty file).
copy_result copy_all(std::FILE* from, std::FILE* to, int* last) {
  char chunk[512];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, from)) > 0) {
    if (std::fwrite(chunk, 1, n, to) != n) return copy_result::write_failed;
    *last = static_cast<unsigned char>(chunk[n - 1]);
  }
  return std::ferror(from) == 0 ? copy_result::ok : copy_result::read_failed;
}

// The aside file of an earlier, interrupted merge: only a regular file that
// is no link counts, since the program never leaves a link there.
std::FILE* open_left_over(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat state;
  if (::fstat(fd, &state) != 0 || !S_ISREG(state.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

bool exists_as_left_over(const std::string& path) { return file_ptr(open_left_over(path)) != nullptr; }

// Moves the add-file to `aside` without ever replacing what is there.
bool move_aside(const std::string& addfile, const std::string& aside) {
  if (::renameat2(AT_FDCWD, addfile.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: only this process works in
  // the directory (it holds the directory's lock), so a check suffices.
  struct stat state;
  if (::lstat(aside.c_str(), &state) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(addfile.c_str(), aside.c_str()) == 0;
}

void warn(const char* what, const std::string& name) {
  std::printf("WARNING: process_add_file() %s \"%s\"%s", what, name.c_str(), DISABLED);
}

// Appends what is left to read of `aside` to the assignment file `target`
// (named `workfile` in messages), round after round while more arrives,
// then deletes `aside`. *merged_any tells whether a round reached the
// assignment file.
int merge_aside(const std::string& workfile, const std::string& target, const std::string& aside,
                std::FILE* add, bool* merged_any) {
  *merged_any = false;
  for (int round = 0; round < MERGE_ROUNDS_MAX; ++round) {
    file_ptr old(open_regular_file(target));
    if (!old && errno != ENOENT) {
      warn("could not open", workfile);
      return ADDFILE_CANT_OPEN_WORKFILE;
    }
    bool workfile_unreadable = false;
    bool addfile_unreadable = false;
    const replace_result r = replace_file(target, WORKTODO_TEMP_NAME, [&](std::FILE* out) {
      int last = '\n';
      copy_result c = old ? copy_all(old.get(), out, &last) : copy_result::ok;
      if (c != copy_result::ok) {
        workfile_unreadable = c == copy_result::read_failed;
        return false;
      }
      // Without it the last old line and the first new one would become one.
      // A later round goes on where the earlier one stopped, maybe within
      // a line.
      const int first = std::fgetc(add);
      if (first == EOF) {
        addfile_unreadable = std::ferror(add) != 0;
        return !addfile_unreadable;
      }
      if (round == 0 && last != '\n' && std::fputc('\n', out) == EOF) return false;
      if (std::fputc(first, out) == EOF) return false;
      c = copy_all(add, out, &last);
      addfile_unreadable = c == copy_result::read_failed;
      return c == copy_result::ok;
    });
    if (r != replace_result::ok) {
      if (addfile_unreadable) {
        warn("could not read from", aside);
        return ADDFILE_CANT_READ;
      }
      if (workfile_unreadable) {
        warn("could not open", workfile);
        return ADDFILE_CANT_OPEN_WORKFILE;
      }
      warn("could not write to", workfile);
      return ADDFILE_CANT_WRITE;
    }
    *merged_any = true;
    std::clearerr(add);
    const int more = std::fgetc(add);
    if (more == EOF) break;
    std::ungetc(more, add);
  }
  if (std::remove(aside.c_str()) != 0) {
    warn("could delete", aside);
    return ADDFILE_CANT_DELETE;
  }
  return ADDFILE_OK;
}

}  // namespace

std::string add_file_aside_name(const std::string& addfile) { return addfile + ".merging"; }

int process_add_file(const std::string& workfile, const std::string& addfile, int* addfile_state, int verbosity) {
  if (verbosity >= 2) std::printf("checking for \"%s\"... ", addfile.c_str());
  const std::string aside = add_file_aside_name(addfile);
  const bool left_over = exists_as_left_over(aside);
  const bool fresh = file_ptr(open_regular_file(addfile)) != nullptr;
  if (!left_over && !fresh) {
    if (verbosity >= 2) std::printf("not found\n");
    *addfile_state = 0;
    return ADDFILE_OK;
  }
  if (verbosity >= 2) std::printf("found!\n");
  *addfile_state += 1;
  if (*addfile_state < 2) {
    if (verbosity >= 2) std::printf("  -> will wait until next check of \"%s\"\n", addfile.c_str());
    return ADDFILE_OK;
  }

  if (verbosity >= 2) std::printf("  -> adding \"%s\" to \"%s\" now\n", addfile.c_str(), workfile.c_str());
  *addfile_state = 0;

  // The assignment file is replaced, not written in place, like every rewrite
  // of it: its own permission bits do not matter (and are kept), and a link
  // keeps pointing to it.
  // A missing one is made; one that cannot be read stops the merge before
  // the add-file is touched.
  std::string target;
  if (!final_link_target(workfile, &target) || (!file_ptr(open_regular_file(target)) && errno != ENOENT)) {
    warn("could not open", workfile);
    return ADDFILE_CANT_OPEN_WORKFILE;
  }
  if (left_over) {
    file_ptr add(open_left_over(aside));
    if (!add) {
      warn("could not read from", aside);
      return ADDFILE_CANT_READ;
    }
    bool merged_any = false;
    const int r = merge_aside(workfile, target, aside, add.get(), &merged_any);
    if (r != ADDFILE_OK) return r;
  }
  if (!fresh) return ADDFILE_OK;
  if (!move_aside(addfile, aside)) {
    // Gone since the check: nothing to merge.
    if (errno == ENOENT) return ADDFILE_OK;
    warn("could delete", addfile);
    return ADDFILE_CANT_DELETE;
  }
  file_ptr add(open_regular_file(aside));
  if (!add) {
    warn("could not read from", aside);
    return ADDFILE_CANT_READ;
  }
  bool merged_any = false;
  const int r = merge_aside(workfile, target, aside, add.get(), &merged_any);
  // Nothing merged: the add-file goes back where the user left it, unless a
  // new one was made meanwhile (then the aside file waits for the restart,
  // which merges it first).
  if (r != ADDFILE_OK && !merged_any) {
    ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, addfile.c_str(), RENAME_NOREPLACE);
  }
  return r;
}

}  // namespace trifex
