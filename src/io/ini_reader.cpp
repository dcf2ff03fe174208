#include "io/ini_reader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

#include "io/regular_file.h"

namespace trifex {
namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One physical line without its LF, however long; false at the end of the
// file (a last line without LF still counts).
bool read_line(std::FILE* file, std::string* line) {
  line->clear();
  int ch;
  while ((ch = std::getc(file)) != EOF) {
    if (ch == '\n') return true;
    line->push_back(static_cast<char>(ch));
  }
  return !line->empty();
}

// Calls on_value(text after "=") for each line of the file that starts with
// "key=", in file order, until it returns true. Whole physical lines are
// matched, however long: a line is never split, so the tail of an over-long
// comment can not be taken for a setting. Returns false when the file cannot
// be opened or no call returned true. A FIFO, directory or device in the
// place of the file counts as a missing file rather than blocking the start.
template <typename OnValue>
bool find_setting(const char* filename, const char* key, OnValue on_value) {
  const std::unique_ptr<std::FILE, file_closer> file(open_regular_file(filename));
  if (!file) return false;
  const std::size_t key_length = std::strlen(key);
  std::string line;
  while (read_line(file.get(), &line)) {
    if (line.size() <= key_length || line.compare(0, key_length, key) != 0 || line[key_length] != '=') {
      continue;
    }
    if (on_value(line.c_str() + key_length + 1, line.size() - key_length - 1)) return true;
  }
  return false;
}

}  // namespace

bool ini_read_int(const char* filename, const char* key, int* value) {
  return find_setting(filename, key, [value](const char* text, std::size_t) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (end == text) return false;
    if (errno == ERANGE || number > INT_MAX) {
      *value = number < 0 ? INT_MIN : INT_MAX;
    } else if (number < INT_MIN) {
      *value = INT_MIN;
    } else {
      *value = static_cast<int>(number);
    }
    return true;
  });
}

bool ini_read_string(const char* filename, const char* key, std::string* value, int capacity) {
  const std::size_t max_length = capacity > 1 ? static_cast<std::size_t>(capacity - 1) : 0;
  return find_setting(filename, key, [value, max_length](const char* text, std::size_t length) {
    // read_line took the LF; a CR before it belongs to the line end as well.
    if (length > 0 && text[length - 1] == '\r') --length;
    if (length == 0) return false;
    value->assign(text, length < max_length ? length : max_length);
    return true;
  });
}

}  // namespace trifex
