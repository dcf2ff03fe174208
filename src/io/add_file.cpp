#include "io/add_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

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

}  // namespace

int process_add_file(const std::string& workfile, const std::string& addfile, int* addfile_state, int verbosity) {
  if (verbosity >= 2) std::printf("checking for \"%s\"... ", addfile.c_str());
  file_ptr add(open_regular_file(addfile));
  if (!add) {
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

  // The assignment file must be writable as it is: a read-only one is the
  // user's wish not to have it changed.
  const int probe = ::open(workfile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  file_ptr old(probe >= 0 ? open_regular_file(workfile) : nullptr);
  if (probe >= 0) ::close(probe);
  if (!old) {
    std::printf("WARNING: process_add_file() could not open \"%s\"%s", workfile.c_str(), DISABLED);
    return ADDFILE_CANT_OPEN_WORKFILE;
  }

  bool workfile_unreadable = false;
  bool addfile_unreadable = false;
  const replace_result r = replace_file(workfile, WORKTODO_TEMP_NAME, [&](std::FILE* out) {
    int last = '\n';
    copy_result c = copy_all(old.get(), out, &last);
    if (c != copy_result::ok) {
      workfile_unreadable = c == copy_result::read_failed;
      return false;
    }
    // Without it the last old line and the first new one would become one.
    const int first = std::fgetc(add.get());
    if (first == EOF) {
      addfile_unreadable = std::ferror(add.get()) != 0;
      return !addfile_unreadable;
    }
    if (last != '\n' && std::fputc('\n', out) == EOF) return false;
    if (std::fputc(first, out) == EOF) return false;
    c = copy_all(add.get(), out, &last);
    addfile_unreadable = c == copy_result::read_failed;
    return c == copy_result::ok;
  });
  add.reset();
  if (r != replace_result::ok) {
    if (addfile_unreadable) {
      std::printf("WARNING: process_add_file() could not read from \"%s\"%s", addfile.c_str(), DISABLED);
      return ADDFILE_CANT_READ;
    }
    if (workfile_unreadable) {
      std::printf("WARNING: process_add_file() could not open \"%s\"%s", workfile.c_str(), DISABLED);
      return ADDFILE_CANT_OPEN_WORKFILE;
    }
    std::printf("WARNING: process_add_file() could not write to \"%s\"%s", workfile.c_str(), DISABLED);
    return ADDFILE_CANT_WRITE;
  }

  if (std::remove(addfile.c_str()) != 0) {
    std::printf("WARNING: process_add_file() could delete \"%s\"%s", addfile.c_str(), DISABLED);
    return ADDFILE_CANT_DELETE;
  }
  return ADDFILE_OK;
}

}  // namespace trifex
