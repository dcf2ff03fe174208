/*
 * Writes assignment text to a temporary file, reads it back with read_assignment_line and compares
 * the code, the raw text and the parsed fields. The table test sends one line per row through
 * classify, while a second test reads several lines from one file to see that their boundaries
 * hold. The last test calls parse_assignment_text directly, without a file, for the offset of the
 * text behind the numbers.
 */
#include "io/assignment_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace trifex {
namespace {

// Members left out of a row keep their zero or empty defaults. In a LINE_TOO_LONG row an exponent
// of 0 means that the numbers are not compared.
struct line_case {
  std::string text;
  int code;
  uint32_t exponent = 0;
  int bit_min = 0;
  int bit_max = 0;
  std::string key = {};
  std::string comment = {};
};

// Classifies `text` the way the file readers do, through a real FILE.
assignment_line classify(const std::string& text) {
  // tmpfile opens in binary update mode, so "\r\n" and NUL bytes reach the reader unchanged, and
  // the file disappears when it is closed.
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  // C requires a repositioning call between writing and reading on the same stream; it also takes
  // the reader back to the first byte.
  std::rewind(f);
  assignment_line line;
  EXPECT_TRUE(read_assignment_line(f, &line));
  std::fclose(f);
  return line;
}

// Fills `head` with 'x' up to exactly `length` characters; a longer head would be cut. The line
// end is not counted: "Factor=100003,60,61 " has 20 characters, so a length of 100 adds 80 and the
// caller appends the newline.
std::string padded(const std::string& head, std::size_t length) {
  std::string text = head;
  text.resize(length, 'x');
  return text;
}

// The comment that makes a valid line exactly 99 characters long.
const std::string kLongComment(99 - 20, 'c');

TEST(AssignmentLine, CodesAndFields) {
  const std::string longest = "Factor=100003,60,61 " + kLongComment;
  // The rows pin how lenient the parser is: letters behind a number are skipped ("60abc" gives
  // 60), a capital M before the exponent is accepted but a small m is not, and one field before
  // the exponent is taken as the key while two are a format error.
  const std::vector<line_case> cases = {
      {"Factor=100003,60,61\n", LINE_ASSIGNMENT, 100003, 60, 61},
      {"factor=100003,60,61", LINE_ASSIGNMENT, 100003, 60, 61},
      {"  FACTOR=  M100003, 60 ,61   trailing words\n", LINE_ASSIGNMENT, 100003, 60, 61, "", "trailing words"},
      {"Factor=N/A,100003,60,61\n", LINE_ASSIGNMENT, 100003, 60, 61, "N/A"},
      {"Factor=0123456789ABCDEF0123456789ABCDEF,M66362159,70,71 // a, b, c\n", LINE_ASSIGNMENT, 66362159, 70, 71,
       "0123456789ABCDEF0123456789ABCDEF", "// a, b, c"},
      {"Factor=,100003,60,61\n", LINE_ASSIGNMENT, 100003, 60, 61},
      {"Factor=100003xyz,60abc,61\r\n", LINE_ASSIGNMENT, 100003, 60, 61},
      {"Factor=4294967295,0,255\n", LINE_ASSIGNMENT, 4294967295u, 0, 255},
      {longest + "\n", LINE_ASSIGNMENT, 100003, 60, 61, "", kLongComment},
      // Numbers at and past their limits.
      {"Factor=4294967296,60,61\n", LINE_INVALID_DATA},
      {"Factor=100003,256,257\n", LINE_INVALID_DATA},
      {"Factor=100003,60,256\n", LINE_INVALID_DATA},
      {"Factor=100003,61,61\n", LINE_INVALID_DATA},
      {"Factor=100003,62,61\n", LINE_INVALID_DATA},
      {"Factor=99999999999999999999999,60,61\n", LINE_INVALID_DATA},
      // Format.
      {"Factor=m100003,60,61\n", LINE_INVALID_FORMAT},
      {"Factor=100003,60\n", LINE_INVALID_FORMAT},
      {"Factor=a,b,100003,60,61\n", LINE_INVALID_FORMAT},
      {"Factor=100003,60,61 // x\n", LINE_ASSIGNMENT, 100003, 60, 61, "", "// x"},
      {"Factor=100003,60//,61\n", LINE_INVALID_FORMAT},
      {"Factor=100003,,61\n", LINE_INVALID_FORMAT},
      {"Factor=100003,60,\n", LINE_INVALID_FORMAT},
      {"Factor=100003,-60,61\n", LINE_INVALID_FORMAT},
      {"Factor=   \n", LINE_INVALID_FORMAT},
      {"Factor=", LINE_INVALID_FORMAT},
      {"Factor =100003,60,61\n", LINE_NOT_FACTOR},
      {"Test=100003,60,61\n", LINE_NOT_FACTOR},
      {"Fact\n", LINE_NOT_FACTOR},
      {std::string("Factor=100003,60,61\0junk", 25), LINE_ASSIGNMENT, 100003, 60, 61},
      // Blank and comments.
      {"\n", LINE_BLANK},
      {" \t \r\n", LINE_BLANK},
      {"// Factor=100003,60,61\n", LINE_COMMENT},
      {"  \\\\ note\n", LINE_COMMENT},
      {"/ single slash\n", LINE_NOT_FACTOR},
      // Length: 99 characters are kept, from 100 on the line is too long
      // unless its start already shows a worse fault.
      {padded("Factor=100003,60,61 ", 100) + "\n", LINE_TOO_LONG, 100003, 60, 61},
      {padded("Factor=100003,60,61 ", 5000), LINE_TOO_LONG, 100003, 60, 61},
      {padded("// comment ", 150) + "\n", LINE_TOO_LONG},
      {padded("Factor=100003,60", 150) + ",61\n", LINE_INVALID_FORMAT},
      {padded("Oops ", 150) + "\n", LINE_NOT_FACTOR},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const assignment_line line = classify(c.text);
    // raw includes the line end and the part beyond the length limit, so even the 5000-character
    // row must come back complete.
    EXPECT_EQ(line.raw, c.text);
    EXPECT_EQ(line.code, c.code);
    // The start of a too long line is still parsed: the padded Factor rows must yield 100003, 60
    // and 61, while the padded comment has no numbers to compare.
    if (c.code == LINE_ASSIGNMENT || (c.code == LINE_TOO_LONG && c.exponent != 0)) {
      EXPECT_EQ(line.fields.exponent, c.exponent);
      EXPECT_EQ(line.fields.bit_min, c.bit_min);
      EXPECT_EQ(line.fields.bit_max, c.bit_max);
    }
    if (c.code == LINE_ASSIGNMENT) {
      EXPECT_EQ(line.fields.key, c.key);
      // For the row with a NUL byte the code, numbers and key are fixed, but the content of the
      // comment field is left open.
      if (c.text.find('\0') == std::string::npos) {
        EXPECT_EQ(line.fields.comment, c.comment);
      }
    }
  }
}

TEST(AssignmentLine, ReadsPhysicalLinesWhole) {
  // A long line is one line however long, and the next line stays its own.
  const std::string first = padded("Factor=100003,60,61 ", 300) + "\n";
  const std::string file_text = first + "Factor=100019,60,61\n\nlast line without newline";
  std::FILE* f = std::tmpfile();
  std::fwrite(file_text.data(), 1, file_text.size(), f);
  std::rewind(f);
  assignment_line line;
  std::vector<std::string> raws;
  std::vector<int> codes;
  // The same object is reused for each read, so raw text or a code left over from the previous
  // line would show up in the lists.
  while (read_assignment_line(f, &line)) {
    raws.push_back(line.raw);
    codes.push_back(line.code);
  }
  std::fclose(f);
  // Joined together, the four entries give file_text again. A long line returned in pieces would
  // add entries here.
  EXPECT_EQ(raws, (std::vector<std::string>{first, "Factor=100019,60,61\n", "\n", "last line without newline"}));
  EXPECT_EQ(codes, (std::vector<int>{LINE_TOO_LONG, LINE_ASSIGNMENT, LINE_BLANK, LINE_NOT_FACTOR}));
}

TEST(AssignmentLine, TailOffsetPointsPastTheUpperBitLevel) {
  assignment_fields f;
  const std::string text = "Factor=KEY,100003,60,61abc // x\n";
  // The fields are used only after acceptance, hence ASSERT: substr throws if the offset lies
  // beyond the end of the text.
  ASSERT_EQ(parse_assignment_text(text, &f), LINE_ASSIGNMENT);
  // The offset counts from the start of the text and stops right after the last digit, not after
  // the word: here it is 23, the position of the 'a' in "61abc".
  EXPECT_EQ(text.substr(f.tail_offset), "abc // x\n");
}

}  // namespace
}  // namespace trifex
