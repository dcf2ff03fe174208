/*
 * Turns one line of assignment text into parsed fields or a code telling why it has none. The
 * reader holds a bounded part of the line, passes longer lines on to an optional sink, and gives
 * the held text to the parser. The parser walks it with one position that the small helpers
 * advance, and it fills the caller's fields only on success.
 */
#include "io/assignment_line.h"

#include <cctype>

namespace trifex {
namespace {

// The cast matters: std::isspace is undefined for negative char values other than EOF.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  return pos;
}

bool starts_comment(std::string_view text, std::size_t pos) {
  return pos + 1 < text.size() &&
         ((text[pos] == '/' && text[pos + 1] == '/') || (text[pos] == '\\' && text[pos + 1] == '\\'));
}

// Reads an unsigned decimal number at pos (after whitespace). Returns the
// parser code: 0, LINE_INVALID_FORMAT without digits, LINE_INVALID_DATA
// when the value exceeds `limit`.
int read_number(std::string_view text, std::size_t* pos, uint64_t limit, uint64_t* value) {
  std::size_t p = skip_space(text, *pos);
  if (p >= text.size() || !is_digit(text[p])) return LINE_INVALID_FORMAT;
  uint64_t v = 0;
  bool too_big = false;
  // Digits past the limit are still consumed, but no longer added, so v cannot overflow. With
  // limit 255, "2567" stops adding at 256, and pos still ends after the 7.
  for (; p < text.size() && is_digit(text[p]); ++p) {
    if (!too_big) {
      v = v * 10 + static_cast<uint64_t>(text[p] - '0');
      if (v > limit) too_big = true;
    }
  }
  *pos = p;
  *value = v;
  return too_big ? LINE_INVALID_DATA : 0;
}

// Moves pos just past the next comma; false when there is none.
bool skip_past_comma(std::string_view text, std::size_t* pos) {
  const std::size_t comma = text.find(',', *pos);
  if (comma == std::string_view::npos) return false;
  *pos = comma + 1;
  return true;
}

}  // namespace

int parse_assignment_text(std::string_view text, assignment_fields* out) {
  std::size_t pos = skip_space(text, 0);
  if (pos >= text.size()) return LINE_BLANK;
  if (starts_comment(text, pos)) return LINE_COMMENT;

  static constexpr std::string_view word = "factor=";
  if (text.size() - pos < word.size()) return LINE_NOT_FACTOR;
  // Only the line's characters are lowered, so `word` itself must stay lower case.
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return LINE_NOT_FACTOR;
  }
  pos = skip_space(text, pos + word.size());
  if (pos >= text.size()) return LINE_INVALID_FORMAT;

  // Commas count up to a trailing comment only, so that it may hold commas.
  int commas = 0;
  for (std::size_t p = pos; p < text.size() && !starts_comment(text, p); ++p) {
    if (text[p] == ',') ++commas;
  }
  assignment_fields fields;
  // Three commas mean a key comes first: "Factor=abc,M1000003,60,61" gives key "abc", while
  // "Factor=M1000003,60,61" goes straight to the exponent.
  if (commas == 3) {
    const std::size_t comma = text.find(',', pos);
    fields.key.assign(text.substr(pos, comma - pos));
    pos = comma + 1;
  } else if (commas != 2) {
    return LINE_INVALID_FORMAT;
  }

  pos = skip_space(text, pos);
  if (pos < text.size() && text[pos] == 'M') ++pos;
  uint64_t value = 0;
  int code = read_number(text, &pos, UINT32_MAX, &value);
  if (code != 0) return code;
  fields.exponent = static_cast<uint32_t>(value);

  if (!skip_past_comma(text, &pos)) return LINE_INVALID_FORMAT;
  code = read_number(text, &pos, 255, &value);
  if (code != 0) return code;
  fields.bit_min = static_cast<int>(value);

  if (!skip_past_comma(text, &pos)) return LINE_INVALID_FORMAT;
  code = read_number(text, &pos, 255, &value);
  if (code != 0) return code;
  fields.bit_max = static_cast<int>(value);
  // Equal bounds are refused too, as 64 to 64 holds no bit level.
  if (fields.bit_max <= fields.bit_min) return LINE_INVALID_DATA;

  // Taken before whitespace is skipped, so the tail keeps the spacing that the comment field
  // drops.
  fields.tail_offset = pos;
  std::string_view rest = text.substr(skip_space(text, pos));
  const std::size_t newline = rest.find('\n');
  if (newline != std::string_view::npos) rest = rest.substr(0, newline);
  fields.comment.assign(rest);
  *out = std::move(fields);
  return LINE_ASSIGNMENT;
}

bool read_assignment_line(std::FILE* file, assignment_line* line, std::FILE* sink) {
  line->raw.clear();
  line->streamed = false;
  line->sink_failed = false;
  int c;
  while ((c = std::getc(file)) != EOF) {
    if (line->raw.size() == ASSIGNMENT_LINE_HELD) {
      if (!line->streamed) {
        // On the first byte that no longer fits, the held start goes to the sink once; later bytes
        // follow singly, so the sink gets the whole line in order.
        line->streamed = true;
        if (sink != nullptr && std::fwrite(line->raw.data(), 1, line->raw.size(), sink) != line->raw.size()) {
          line->sink_failed = true;
        }
      }
      if (sink != nullptr && !line->sink_failed && std::fputc(c, sink) == EOF) line->sink_failed = true;
    } else {
      line->raw.push_back(static_cast<char>(c));
    }
    if (c == '\n') break;
  }
  // Empty only at the end of the file: a blank line still holds its newline, and a last line
  // without one is still returned.
  if (line->raw.empty()) return false;

  std::size_t length = line->raw.size();
  if (!line->streamed && line->raw.back() == '\n') --length;
  line->fields = assignment_fields{};
  if (length <= static_cast<std::size_t>(ASSIGNMENT_LINE_MAX)) {
    line->code = parse_assignment_text(line->raw, &line->fields);
    return true;
  }
  // Too long: what the first 100 characters show decides, unless they
  // look fine.
  const int code = parse_assignment_text(std::string_view(line->raw).substr(0, ASSIGNMENT_LINE_MAX + 1),
                                         &line->fields);
  // A start that parses as an assignment, comment or blank becomes LINE_TOO_LONG. The fields may
  // be filled even then, so the code has to be checked first.
  line->code = (code == LINE_NOT_FACTOR || code == LINE_INVALID_FORMAT || code == LINE_INVALID_DATA)
                   ? code
                   : LINE_TOO_LONG;
  return true;
}

const char* assignment_line_reason(int code) {
  switch (code) {
    case LINE_TOO_LONG: return "line is too long\n";
    case LINE_NOT_FACTOR: return "doesn't begin with Factor=\n";
    case LINE_INVALID_FORMAT: return "invalid format\n";
    case LINE_INVALID_DATA: return "invalid data\n";
    // Assignments, blank lines and comments give no reason to print.
    default: return nullptr;
  }
}

}  // namespace trifex
