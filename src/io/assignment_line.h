// One line of the assignment file (and of the add-file): reading it with its
// length limit, and parsing it into an assignment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace trifex {

// Lines hold at most this many characters before their newline.
constexpr int ASSIGNMENT_LINE_MAX = 99;

// Parser result codes.
constexpr int LINE_ASSIGNMENT = 0;
constexpr int LINE_TOO_LONG = 2;
constexpr int LINE_NOT_FACTOR = 3;      // does not begin with "Factor="
constexpr int LINE_INVALID_FORMAT = 4;  // commas, missing numbers
constexpr int LINE_INVALID_DATA = 5;    // numbers out of range
constexpr int LINE_BLANK = 6;
constexpr int LINE_COMMENT = 7;

struct assignment_fields {
  uint32_t exponent = 0;
  int bit_min = 0;
  int bit_max = 0;
  std::string key;      // text before the first of three commas, may be empty
  std::string comment;  // text after bit_max, leading whitespace and newline removed
  // Offset in the parsed text of the first character after the digits of
  // bit_max: what a rewrite of the line keeps unchanged.
  std::size_t tail_offset = 0;
};

// Parses the text of one line (with or without its newline) that is known to
// fit the length limit. Returns one of the codes above except LINE_TOO_LONG;
// `out` is filled for LINE_ASSIGNMENT.
int parse_assignment_text(std::string_view text, assignment_fields* out);

// Lines are held in memory up to this length; the rest of a longer one is
// streamed, so that no file, however hostile, can exhaust the memory.
constexpr std::size_t ASSIGNMENT_LINE_HELD = 64 * 1024;

// One physical line as read from a file.
struct assignment_line {
  // The line exactly as in the file, newline included when present; only its
  // first ASSIGNMENT_LINE_HELD bytes when `streamed`.
  std::string raw;
  int code = LINE_BLANK;
  assignment_fields fields;
  // The line was too long to hold: all of it went to the sink (if any)
  // during the read, and raw is its beginning only.
  bool streamed = false;
  bool sink_failed = false;  // writing the streamed line to the sink failed
};

// Reads the next physical line of `file` into `line`, whatever its length,
// and classifies it. A line longer than the limit gets LINE_TOO_LONG unless
// its first 100 characters already show a format or data error (then that
// code); its fields are those of the first 100 characters. A line longer
// than ASSIGNMENT_LINE_HELD is written whole to `sink` (discarded when it is
// null) as it is read. Returns false at the end of the file (or on a read
// error, which `std::ferror` tells).
bool read_assignment_line(std::FILE* file, assignment_line* line, std::FILE* sink = nullptr);

// The reason printed when a line is ignored, for codes 2..5.
const char* assignment_line_reason(int code);

}  // namespace trifex
