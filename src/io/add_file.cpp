#include "io/add_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "io/file_path.h"
#include "io/file_replace.h"
#include "io/regular_file.h"
#include "io/worktodo.h"

namespace trifex {
namespace {

constexpr const char* kDisabled = "         Disabled worktodo.add feature until restart of trifex!\n";

void warn(const char* what, const std::string& name, const std::string& reason) {
  std::printf("WARNING: process_add_file() %s \"%s\" (%s)%s", what, name.c_str(), reason.c_str(), kDisabled);
}

void warn(const char* what, const std::string& name, int err) { warn(what, name, std::string(std::strerror(err))); }

// How far the aside file is merged, and when its size last changed (the
// sign of a writer where no lease can tell), for the aside file of that
// device and inode.
struct merge_record {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t merged = 0;
  int64_t seen_size = -1;
  int64_t seen_time = 0;
};

merge_record read_record(const std::string& name, const struct stat& aside) {
  merge_record fresh;
  fresh.device = aside.st_dev;
  fresh.inode = aside.st_ino;
  const file_ptr file = open_regular_file(name, link_rule::never);
  if (!file) return fresh;
  char text[160] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, file.get());
  text[n] = '\0';
  merge_record r;
  if (std::sscanf(text, "%" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %" SCNd64, &r.device, &r.inode, &r.merged,
                  &r.seen_size, &r.seen_time) != 5 ||
      r.device != fresh.device || r.inode != fresh.inode || r.merged < 0) {
    return fresh;
  }
  return r;
}

bool write_record(const std::string& name, const merge_record& r) {
  char text[160];
  std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64 "\n", r.device,
                r.inode, r.merged, r.seen_size, r.seen_time);
  const std::string line = text;
  return replace_file(name, WORKTODO_TEMP_NAME, [&line](std::FILE* out) {
           return std::fwrite(line.data(), 1, line.size(), out) == line.size();
         }) == replace_result::ok;
}

enum class writers { none, some, unknown };

// Whether another process has `fd`'s file open for writing. A read lease is
// refused exactly then; it is let go at once. Should a writer open the file
// in that moment, the lease break is signalled with SIGURG, which is ignored
// by default, rather than SIGIO, which would end the program.
writers other_writers(int fd) {
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return writers::none;
  }
  return errno == EAGAIN || errno == EBUSY ? writers::some : writers::unknown;
}

// The end of the last whole line in [from, to) of `fd`, or `from` when the
// range holds no newline.
bool last_line_end(int fd, int64_t from, int64_t to, int64_t* end) {
  char chunk[4096];
  constexpr int64_t kChunk = sizeof chunk;
  int64_t upto = to;
  while (upto > from) {
    const int64_t start = upto - kChunk > from ? upto - kChunk : from;
    const ssize_t n = ::pread(fd, chunk, static_cast<std::size_t>(upto - start), start);
    if (n != upto - start) {
      if (n >= 0) errno = EIO;
      return false;
    }
    for (ssize_t i = n - 1; i >= 0; --i) {
      if (chunk[i] == '\n') {
        *end = start + i + 1;
        return true;
      }
    }
    upto = start;
  }
  *end = from;
  return true;
}

enum class copy_result { ok, read_failed, write_failed };

copy_result copy_stream(std::FILE* from, std::FILE* to, int* last) {
  char chunk[512];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, from)) > 0) {
    if (std::fwrite(chunk, 1, n, to) != n) return copy_result::write_failed;
    *last = static_cast<unsigned char>(chunk[n - 1]);
  }
  return std::ferror(from) == 0 ? copy_result::ok : copy_result::read_failed;
}

copy_result copy_range(int fd, int64_t from, int64_t to, std::FILE* out) {
  char chunk[65536];
  constexpr int64_t kChunk = sizeof chunk;
  for (int64_t at = from; at < to;) {
    const std::size_t want = static_cast<std::size_t>(to - at < kChunk ? to - at : kChunk);
    const ssize_t n = ::pread(fd, chunk, want, at);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return copy_result::read_failed;
    }
    if (std::fwrite(chunk, 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) {
      return copy_result::write_failed;
    }
    at += n;
  }
  return copy_result::ok;
}

// The names one merge works with.
struct merge_names {
  const std::string& workfile;  // for messages
  std::string target;           // the file replaced (a link's target)
  std::string aside;
  std::string record;
};

// Appends bytes [from, to) of the aside file to the assignment file.
int append_range(const merge_names& names, int fd, int64_t from, int64_t to) {
  file_ptr old = open_regular_file(names.target);
  if (!old && errno != ENOENT) {
    warn("could not open", names.workfile, open_failure_text(names.target, errno));
    return kAddFileCantOpenWorkfile;
  }
  copy_result failure = copy_result::ok;
  int failure_errno = 0;
  bool old_failed = false;
  const replace_result r = replace_file(names.target, WORKTODO_TEMP_NAME, [&](std::FILE* out) {
    int last = '\n';
    failure = old ? copy_stream(old.get(), out, &last) : copy_result::ok;
    old_failed = failure != copy_result::ok;
    // Without it the last old line and the first new one would become one.
    if (failure == copy_result::ok && last != '\n' && std::fputc('\n', out) == EOF) failure = copy_result::write_failed;
    if (failure == copy_result::ok) failure = copy_range(fd, from, to, out);
    failure_errno = errno;
    return failure == copy_result::ok;
  });
  if (r == replace_result::ok) return kAddFileOk;
  if (failure == copy_result::read_failed) {
    if (old_failed) {
      warn("could not open", names.workfile, failure_errno);
      return kAddFileCantOpenWorkfile;
    }
    warn("could not read from", names.aside, failure_errno);
    return kAddFileCantRead;
  }
  warn("could not write to", names.workfile, errno);
  return kAddFileCantWrite;
}

// Empties and removes the fully merged aside file, its record first: a crash
// in between leaves an empty aside file, which merges nothing again.
int finish_aside(const merge_names& names, const struct stat& merged) {
  const unique_fd writable = open_regular(names.aside, O_WRONLY, link_rule::never);
  struct stat now;
  if (writable && ::fstat(writable.get(), &now) == 0 && now.st_dev == merged.st_dev && now.st_ino == merged.st_ino) {
    if (::ftruncate(writable.get(), 0) == 0) ::fsync(writable.get());
  }
  if (!remove_durably(names.record) && errno != ENOENT) {
    warn("could delete", names.record, errno);
    return kAddFileCantDelete;
  }
  if (!remove_durably(names.aside) && errno != ENOENT) {
    warn("could delete", names.aside, errno);
    return kAddFileCantDelete;
  }
  return kAddFileOk;
}

// One merge of the aside file: what it gained since the last one, whole
// lines only while a writer may add to it, everything once none can.
// *finished tells whether it is gone; *merged_any whether any of it reached
// the assignment file in this call.
int merge_aside(const merge_names& names, int quiet_seconds, bool* finished, bool* merged_any) {
  *finished = false;
  *merged_any = false;
  const unique_fd fd = open_regular(names.aside, O_RDONLY, link_rule::never);
  if (!fd) {
    if (errno == ENOENT) {
      *finished = true;
      return kAddFileOk;
    }
    warn("could not read from", names.aside, open_failure_text(names.aside, errno));
    return kAddFileCantRead;
  }
  // Closedness first, then the size: what was written before the check is
  // all there is.
  const writers w = other_writers(fd.get());
  struct stat state;
  if (::fstat(fd.get(), &state) != 0) {
    warn("could not read from", names.aside, errno);
    return kAddFileCantRead;
  }
  const int64_t size = state.st_size;
  merge_record record = read_record(names.record, state);
  // Shorter than merged: emptied by a finished merge that a crash cut short
  // (or rewritten by hand); its content is new either way.
  if (record.merged > size) record.merged = 0;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  bool closed = w == writers::none;
  if (w == writers::unknown) {
    closed = size == record.seen_size && now - record.seen_time >= quiet_seconds;
  }
  if (size != record.seen_size) {
    record.seen_size = size;
    record.seen_time = now;
  }

  int64_t end = size;
  if (!closed && !last_line_end(fd.get(), record.merged, size, &end)) {
    warn("could not read from", names.aside, errno);
    return kAddFileCantRead;
  }
  if (end > record.merged) {
    const int r = append_range(names, fd.get(), record.merged, end);
    if (r != kAddFileOk) return r;
    *merged_any = true;
    record.merged = end;
  }
  if (closed) {
    *finished = true;
    return finish_aside(names, state);
  }
  if (!write_record(names.record, record)) {
    warn("could not write to", names.record, errno);
    return kAddFileCantWrite;
  }
  return kAddFileOk;
}

// What is at the aside name, when it is not a regular file of its own.
const char* unusable_aside(const std::string& aside) {
  struct stat state;
  if (::lstat(aside.c_str(), &state) != 0) return nullptr;
  if (S_ISLNK(state.st_mode)) return "a symbolic link is in its place";
  if (!S_ISREG(state.st_mode)) return "Not a regular file";
  return nullptr;
}


// Moves the add-file to the aside name without ever replacing what is
// there, and only when the add-file is the regular file `opened` is (not a
// link, nor one swapped in since).
bool move_aside(const std::string& addfile, const std::string& aside, const struct stat& opened) {
  struct stat state;
  if (::lstat(addfile.c_str(), &state) != 0) return false;
  if (!S_ISREG(state.st_mode) || state.st_dev != opened.st_dev || state.st_ino != opened.st_ino) {
    errno = ELOOP;
    return false;
  }
  if (::renameat2(AT_FDCWD, addfile.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: only this process works
    // in the directory (it holds the directory's lock), so a check suffices.
    if (::lstat(aside.c_str(), &state) == 0) {
      errno = EEXIST;
      return false;
    }
    if (std::rename(addfile.c_str(), aside.c_str()) != 0) return false;
  }
  sync_directory_of(aside);
  return true;
}

}  // namespace

std::string add_file_aside_name(const std::string& addfile) { return addfile + ".merging"; }

std::string add_file_record_name(const std::string& addfile) { return addfile + ".merged"; }

int process_add_file(const std::string& workfile, const std::string& addfile, int* addfile_state, int verbosity,
                     int quiet_seconds) {
  if (verbosity >= 2) std::printf("checking for \"%s\"... ", addfile.c_str());
  merge_names names{workfile, {}, add_file_aside_name(addfile), add_file_record_name(addfile)};
  struct stat aside_state;
  const bool pending = ::lstat(names.aside.c_str(), &aside_state) == 0 && S_ISREG(aside_state.st_mode);
  file_ptr fresh = open_regular_file(addfile);
  if (!fresh && errno == EACCES && is_foreign_link(addfile)) {
    if (verbosity >= 2) std::printf("\n");
    warn_if_foreign_link(addfile);
  }
  if (!pending && !fresh) {
    if (verbosity >= 2) std::printf("not found\n");
    *addfile_state = 0;
    return kAddFileOk;
  }
  if (verbosity >= 2) std::printf("found!\n");
  *addfile_state += 1;
  if (*addfile_state < 2) {
    if (verbosity >= 2) std::printf("  -> will wait until next check of \"%s\"\n", addfile.c_str());
    return kAddFileOk;
  }

  if (verbosity >= 2) std::printf("  -> adding \"%s\" to \"%s\" now\n", addfile.c_str(), workfile.c_str());
  *addfile_state = 0;

  // The assignment file is replaced, not written in place, like every rewrite
  // of it: its own permission bits do not matter (and are kept), and a link
  // keeps pointing to it. A missing one is made; one that cannot be read
  // stops the merge before the add-file is touched.
  if (!final_link_target(workfile, &names.target) ||
      (!open_regular_file(names.target) && errno != ENOENT)) {
    warn("could not open", workfile, open_failure_text(names.target, errno));
    return kAddFileCantOpenWorkfile;
  }
  if (const char* why = unusable_aside(names.aside)) {
    warn("can't use", names.aside, why);
    return kAddFileCantDelete;
  }
  bool finished = true;
  bool merged_any = false;
  if (pending) {
    // The older lines first; while their writer holds on, the new add-file
    // waits.
    const int r = merge_aside(names, quiet_seconds, &finished, &merged_any);
    if (r != kAddFileOk || !finished) return r;
  }
  if (!fresh) return kAddFileOk;
  struct stat opened;
  if (::fstat(::fileno(fresh.get()), &opened) != 0) {
    warn("could not read from", addfile, errno);
    return kAddFileCantRead;
  }
  fresh.reset();
  // No record of an earlier aside file may be taken for the new one's.
  if (!remove_durably(names.record) && errno != ENOENT) {
    warn("could delete", names.record, errno);
    return kAddFileCantDelete;
  }
  if (!move_aside(addfile, names.aside, opened)) {
    // Gone since the check: nothing to merge.
    if (errno == ENOENT) return kAddFileOk;
    if (const char* why = unusable_aside(names.aside)) {
      warn("can't use", names.aside, why);
    } else if (errno == ELOOP) {
      warn("can't use", addfile, "only a regular file is merged, not a link");
    } else {
      warn("could delete", addfile, errno);
    }
    return kAddFileCantDelete;
  }
  const int r = merge_aside(names, quiet_seconds, &finished, &merged_any);
  // Nothing merged: the add-file goes back where the user left it, unless a
  // new one was made meanwhile (then the aside file waits for the restart,
  // which merges it first).
  if (r != kAddFileOk && !merged_any) {
    if (::renameat2(AT_FDCWD, names.aside.c_str(), AT_FDCWD, addfile.c_str(), RENAME_NOREPLACE) == 0) {
      remove_durably(names.record);
      sync_directory_of(addfile);
    }
  }
  return r;
}

}  // namespace trifex
