// Output and files taken apart line by line.
#pragma once

#include <string>
#include <vector>

namespace trifex::test {

// The lines of `text` without their newlines; a final newline ends the last
// line rather than starting an empty one.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace trifex::test
