// Settings of an ini-style file without sections: a setting is a line that
// starts in its first column with the key, immediately followed by "=". The
// first matching line that yields a value wins.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace trifex {

// The longest text value kept; longer values are cut (every caller's
// capacity is below it).
constexpr int kIniTextKept = 255;

// The file read once, in one pass and in bounded memory, for the given
// keys: for each, the first value that reads as a number and the first value
// that is not empty (at most kIniTextKept characters of it; the rest of a
// long line is passed over unread into memory). A missing file, or a FIFO,
// directory or device in its place, holds no settings (it is never waited
// for).
class ini_file {
 public:
  ini_file(const char* filename, const std::vector<std::string>& keys);

  // The number of `key` (read like "%d": leading blanks and an optional sign
  // accepted, anything after the digits ignored, values beyond int
  // saturated). Matching lines whose value does not start with a number are
  // passed over. False, leaving *value alone, when no line yields a number.
  bool read_int(const std::string& key, int* value) const;

  // The text of `key`, its line end (LF or CR LF) removed, cut to at most
  // capacity - 1 characters. Matching lines with an empty value are passed
  // over. False when no line yields a text; *value is then unspecified.
  bool read_string(const std::string& key, std::string* value, int capacity) const;

 private:
  struct found {
    bool has_number = false;
    int number = 0;
    bool has_text = false;
    std::string text;
  };
  std::map<std::string, found> found_;
};

// One key looked up in one pass over the file.
bool ini_read_int(const char* filename, const char* key, int* value);
bool ini_read_string(const char* filename, const char* key, std::string* value, int capacity);

}  // namespace trifex
