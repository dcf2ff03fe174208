// Output and files taken apart: their lines, and how often a piece occurs.
#pragma once

#include <string>
#include <vector>

namespace trifex::test {

// The lines of `text` without their newlines; a final newline ends the last
// line rather than starting an empty one.
std::vector<std::string> lines_of(const std::string& text);

// How often `needle` occurs in `text`, counting from the end of each find.
int occurrences(const std::string& text, const std::string& needle);

}  // namespace trifex::test
