#include "io/ini_reader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/regular_file.h"

namespace trifex {
namespace {

// A number read like "%d" from the start of `text`; false when it does not
// start with one.
bool parse_number(const std::string& text, int* value) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(start, &end, 10);
  if (end == start) return false;
  if (errno == ERANGE || number > INT_MAX) {
    *value = number < 0 ? INT_MIN : INT_MAX;
  } else if (number < INT_MIN) {
    *value = INT_MIN;
  } else {
    *value = static_cast<int>(number);
  }
  return true;
}

}  // namespace

ini_file::ini_file(const char* filename, const std::vector<std::string>& keys) {
  std::size_t longest_key = 0;
  for (const std::string& key : keys) {
    found_[key];
    if (key.size() > longest_key) longest_key = key.size();
  }
  const file_ptr file = open_regular_file(filename);
  if (!file) return;

  // One line at a time, a byte at a time: the key part until "=" (given up
  // once it is longer than every key), then the value until the line end,
  // keeping no more of it than a value may use. Whatever the line's length,
  // memory stays at the chunk and one kept value.
  std::string key;
  std::string value;
  found* setting = nullptr;  // the key's entry once "key=" was read
  bool skipping = false;     // the rest of the line does not matter
  bool value_cut = false;
  auto end_line = [&] {
    if (setting != nullptr) {
      if (!setting->has_number && parse_number(value, &setting->number)) setting->has_number = true;
      std::string text = value;
      // A CR before the LF belongs to the line end, unless the value was
      // cut before it.
      if (!value_cut && !text.empty() && text.back() == '\r') text.pop_back();
      if (!setting->has_text && !text.empty()) {
        setting->has_text = true;
        setting->text = std::move(text);
      }
    }
    key.clear();
    value.clear();
    setting = nullptr;
    skipping = false;
    value_cut = false;
  };
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (skipping) {
        // The rest of a line that does not matter, at memchr's speed.
        const void* line_end = std::memchr(chunk + i, '\n', n - i);
        if (line_end == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const char*>(line_end) - chunk);
      }
      const char ch = chunk[i];
      if (ch == '\n') {
        end_line();
      } else if (setting != nullptr) {
        if (value.size() < static_cast<std::size_t>(kIniTextKept)) {
          value.push_back(ch);
        } else {
          value_cut = true;
          skipping = true;
        }
      } else if (ch == '=') {
        const auto it = found_.find(key);
        if (it == found_.end() || (it->second.has_number && it->second.has_text)) {
          skipping = true;
        } else {
          setting = &it->second;
        }
      } else if (key.size() < longest_key) {
        key.push_back(ch);
      } else {
        skipping = true;
      }
    }
  }
  // A last line without LF counts as well.
  end_line();
}

bool ini_file::read_int(const std::string& key, int* value) const {
  const auto it = found_.find(key);
  if (it == found_.end() || !it->second.has_number) return false;
  *value = it->second.number;
  return true;
}

bool ini_file::read_string(const std::string& key, std::string* value, int capacity) const {
  const auto it = found_.find(key);
  if (it == found_.end() || !it->second.has_text) return false;
  const std::size_t max_length = capacity > 1 ? static_cast<std::size_t>(capacity - 1) : 0;
  *value = it->second.text.substr(0, max_length);
  return true;
}

bool ini_read_int(const char* filename, const char* key, int* value) {
  return ini_file(filename, {key}).read_int(key, value);
}

bool ini_read_string(const char* filename, const char* key, std::string* value, int capacity) {
  return ini_file(filename, {key}).read_string(key, value, capacity);
}

}  // namespace trifex
