/*
 * Splits and searches text by repeated find() calls, each resuming just past the previous match.
 */
#include "support/text_parts.h"

#include <cstddef>

namespace trifex::test {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Skips the newline, so "a\n\nb\n" gives "a", "" and "b".
    start = end + 1;
  }
  return lines;
}

int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  // Matches never overlap: "aa" occurs once in "aaa".
  for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace trifex::test
