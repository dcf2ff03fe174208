#include "io/add_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "io/file_replace.h"
#include "io/worktodo.h"

namespace trifex {
namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

constexpr const char* DISABLED = "         Disabled worktodo.add feature until restart of trifex!\n";

// Reads the whole add-file; false on a read error.
bool read_all(std::FILE* file, std::string* content) {
  char chunk[512];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) content->append(chunk, n);
  return std::ferror(file) == 0;
}

// Copies `from` to `to`; true when every byte was copied. The last byte
// copied lands in *last (unchanged for an empty file).
bool copy_all(std::FILE* from, std::FILE* to, int* last) {
  char chunk[512];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, from)) > 0) {
    if (std::fwrite(chunk, 1, n, to) != n) return false;
    *last = static_cast<unsigned char>(chunk[n - 1]);
  }
  return std::ferror(from) == 0;
}

}  // namespace

int process_add_file(const std::string& workfile, const std::string& addfile, int* addfile_state, int verbosity) {
  if (verbosity >= 2) std::printf("checking for \"%s\"... ", addfile.c_str());
  file_ptr add(std::fopen(addfile.c_str(), "rb"));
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
  file_ptr old(probe >= 0 ? std::fopen(workfile.c_str(), "rb") : nullptr);
  if (probe >= 0) ::close(probe);
  if (!old) {
    std::printf("WARNING: process_add_file() could not open \"%s\"%s", workfile.c_str(), DISABLED);
    return ADDFILE_CANT_OPEN_WORKFILE;
  }

  std::string added;
  if (!read_all(add.get(), &added)) {
    std::printf("WARNING: process_add_file() could not read from \"%s\"%s", addfile.c_str(), DISABLED);
    return ADDFILE_CANT_READ;
  }
  add.reset();

  bool read_failed = false;
  const replace_result r = replace_file(workfile, WORKTODO_TEMP_NAME, [&](std::FILE* out) {
    int last = '\n';
    if (!copy_all(old.get(), out, &last)) {
      read_failed = std::ferror(old.get()) != 0;
      return false;
    }
    // Without it the last old line and the first new one would become one.
    if (last != '\n' && !added.empty() && std::fputc('\n', out) == EOF) return false;
    return std::fwrite(added.data(), 1, added.size(), out) == added.size();
  });
  if (r != replace_result::ok) {
    if (read_failed) {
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
