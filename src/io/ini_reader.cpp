#include "io/ini_reader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace trifex {
namespace {

// Calls on_value(text after "=") for each line of the file that starts with
// "key=", in file order, until it returns true. Whole physical lines are
// matched, however long: a line is never split, so the tail of an over-long
// comment can not be taken for a setting. Returns false when the file cannot
// be opened or no call returned true.
template <typename OnValue>
bool find_setting(const char* filename, const char* key, OnValue on_value) {
  std::ifstream file(filename, std::ios::in | std::ios::binary);
  if (!file) return false;
  const std::size_t key_length = std::strlen(key);
  std::string line;
  while (std::getline(file, line)) {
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
    // getline took the LF; a CR before it belongs to the line end as well.
    if (length > 0 && text[length - 1] == '\r') --length;
    if (length == 0) return false;
    value->assign(text, length < max_length ? length : max_length);
    return true;
  });
}

}  // namespace trifex
