#include "io/worktodo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/assignment_check.h"
#include "io/assignment_line.h"
#include "io/file_path.h"
#include "io/file_replace.h"
#include "io/regular_file.h"

namespace trifex {
namespace {

bool matches(const assignment_line& line, uint32_t exponent, int bit_min, int bit_max) {
  return line.code == LINE_ASSIGNMENT && line.fields.exponent == exponent && line.fields.bit_min == bit_min &&
         line.fields.bit_max == bit_max;
}

// First pass of a clear: the number of the matching line and of the first
// line of the comment block that goes with it (lines count from 1).
struct clear_span {
  long first = 0;  // 0 = no match
  long match = 0;
};

clear_span find_clear_span(std::FILE* file, uint32_t exponent, int bit_min, int bit_max, bool* read_error) {
  clear_span span;
  long start = 0;  // 0 = unset
  assignment_line line;
  for (long n = 1; read_assignment_line(file, &line); ++n) {
    if (matches(line, exponent, bit_min, bit_max)) {
      span.match = n;
      span.first = (start == 0 || start > n) ? n : start;
      return span;
    }
    if (line.code == LINE_ASSIGNMENT) {
      start = n + 1;
    } else if (line.code == LINE_BLANK && start == 0) {
      start = n + 1;
    }
  }
  *read_error = std::ferror(file) != 0;
  return span;
}

bool write_all(std::FILE* out, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

int get_next_assignment(const std::string& workfile, uint32_t* exponent, int* bit_min, int* bit_max,
                        int verbosity) {
  file_ptr file = open_regular_file(workfile);
  if (!file) {
    if (errno == EACCES) warn_if_foreign_link(workfile);
    std::printf("Can't open workfile %s\n", workfile.c_str());
    return WORKTODO_CANT_OPEN;
  }
  assignment_line line;
  for (unsigned n = 1; read_assignment_line(file.get(), &line); ++n) {
    int code = line.code;
    if (code == LINE_BLANK || code == LINE_COMMENT) continue;
    if (code == LINE_ASSIGNMENT) {
      const assignment_fields& f = line.fields;
      if (check_assignment(f.exponent, f.bit_min, f.bit_max, verbosity) == 1) {
        *exponent = f.exponent;
        *bit_min = f.bit_min;
        *bit_max = f.bit_max;
        return WORKTODO_OK;
      }
      code = LINE_INVALID_DATA;
    }
    if (verbosity >= 1) {
      std::printf("WARNING: ignoring line %u in \"%s\"! Reason: ", n, workfile.c_str());
      const char* reason = assignment_line_reason(code);
      if (reason != nullptr) {
        std::printf("%s", reason);
      } else {
        std::printf("unknown error on >%s<", line.raw.c_str());
      }
    }
  }
  return WORKTODO_NO_ASSIGNMENT;
}

int clear_assignment(const std::string& workfile, uint32_t exponent, int bit_min, int bit_max, int new_bit_min,
                     int* reason) {
  // Users keep work files on another disk behind a link: the link stays,
  // the file it points to is rewritten (its temporary file next to it).
  std::string target;
  if (!final_link_target(workfile, &target)) return CLEAR_CANT_OPEN;
  file_ptr file = open_regular_file(target);
  if (!file) return CLEAR_CANT_OPEN;
  const bool modify = new_bit_min > bit_min && new_bit_min < bit_max;

  clear_span span;
  if (!modify) {
    bool read_error = false;
    span = find_clear_span(file.get(), exponent, bit_min, bit_max, &read_error);
    if (read_error) return CLEAR_CANT_OPEN;
    if (span.match == 0) return CLEAR_NOT_FOUND;
    std::rewind(file.get());
  }

  bool found = false;
  bool read_error = false;
  bool write_error = false;
  auto write_failed = [&write_error] {
    write_error = true;
    return false;
  };
  auto copy = [&](std::FILE* out) {
    assignment_line line;
    // Lines are kept except the assignment and the comment block above it;
    // a line too long to hold goes straight to the new file when it is kept.
    auto kept_if_long = [&](long n) { return modify || found || n < span.first || n >= span.match; };
    for (long n = 1; read_assignment_line(file.get(), &line, kept_if_long(n) ? out : nullptr); ++n) {
      if (line.streamed) {
        if (line.sink_failed) return write_failed();
        continue;
      }
      if (!found && matches(line, exponent, bit_min, bit_max)) {
        // In a clear, a match elsewhere than in the first pass means the
        // file changed in between: give up rather than drop the wrong lines.
        if (!modify && n != span.match) return false;
        found = true;
        if (!modify) continue;
        std::string replaced = "Factor=";
        if (!line.fields.key.empty()) replaced += line.fields.key + ",";
        char numbers[40];
        std::snprintf(numbers, sizeof numbers, "%u,%u,%u", exponent, static_cast<unsigned>(new_bit_min),
                      static_cast<unsigned>(bit_max));
        replaced += numbers;
        replaced += line.raw.substr(line.fields.tail_offset);
        if (!write_all(out, replaced)) return write_failed();
        continue;
      }
      // The comment block above a cleared assignment goes with it.
      if (!modify && n >= span.first && n < span.match && line.code != LINE_ASSIGNMENT) continue;
      if (!write_all(out, line.raw)) return write_failed();
    }
    if (std::ferror(file.get())) {
      read_error = true;
      return false;
    }
    // The file changed since the first pass, or never held the assignment:
    // leave it alone.
    return found;
  };

  const replace_result r = replace_file(target, WORKTODO_TEMP_NAME, copy);
  const int failure = errno;
  if (reason != nullptr) *reason = failure;
  switch (r) {
    case replace_result::ok: return CLEAR_OK;
    case replace_result::temp_not_created: return CLEAR_CANT_OPEN_TEMP;
    case replace_result::rename_failed: return CLEAR_CANT_RENAME;
    case replace_result::write_failed: break;
  }
  if (read_error) return CLEAR_CANT_OPEN;
  if (write_error) return CLEAR_CANT_OPEN_TEMP;
  if (!found) return CLEAR_NOT_FOUND;
  return CLEAR_CANT_OPEN_TEMP;
}

void print_get_next_assignment_error(int result, const std::string& workfile) {
  if (result == WORKTODO_CANT_OPEN) {
    std::printf("ERROR: get_next_assignment(): can't open \"%s\"\n", workfile.c_str());
  } else if (result == WORKTODO_NO_ASSIGNMENT) {
    std::printf("ERROR: get_next_assignment(): no valid assignment found in \"%s\"\n", workfile.c_str());
  } else {
    std::printf("ERROR: get_next_assignment(): Unknown error (%d)\n", result);
  }
}

void print_clear_assignment_error(int result, const std::string& workfile, int reason) {
  std::string because;
  if (reason != 0) because = std::string(" (") + std::strerror(reason) + ")";
  switch (result) {
    case CLEAR_CANT_OPEN:
      std::printf("ERROR: clear_assignment() / modify_assignment(): can't open \"%s\"\n", workfile.c_str());
      break;
    case CLEAR_CANT_OPEN_TEMP:
      std::printf("ERROR: clear_assignment() / modify_assignment(): can't open \"%s\"%s\n", WORKTODO_TEMP_NAME,
                  because.c_str());
      break;
    case CLEAR_NOT_FOUND:
      std::printf("ERROR: clear_assignment() / modify_assignment(): assignment not found in \"%s\"\n",
                  workfile.c_str());
      break;
    case CLEAR_CANT_RENAME:
      std::printf("ERROR: clear_assignment() / modify_assignment(): can't rename workfiles%s\n", because.c_str());
      break;
    default:
      std::printf("ERROR: clear_assignment() / modify_assignment(): Unknown error (%d)\n", result);
      break;
  }
}

}  // namespace trifex
