// Lookup of single settings in an ini-style file without sections: a setting
// is a line that starts in its first column with the key, immediately
// followed by "=". Every call reads the file from its start, and the first
// matching line that yields a value wins.
#pragma once

#include <string>

namespace trifex {

// Reads the value of `key` as a decimal integer (leading blanks and an
// optional sign accepted, anything after the digits ignored). Matching lines
// whose value does not start with a number are passed over. Values beyond
// the range of int saturate. Returns false, leaving *value alone, when the
// file cannot be opened or no line yields a number.
bool ini_read_int(const char* filename, const char* key, int* value);

// Reads the rest of the line after "key=" with its line end (LF or CR LF)
// removed, cut to at most capacity - 1 characters. Matching lines with an
// empty value are passed over. Returns false when the file cannot be opened
// or no line yields a value; *value is then unspecified.
bool ini_read_string(const char* filename, const char* key, std::string* value, int capacity);

}  // namespace trifex
