// Compares texts whose digits or letters vary (dates, times) by their shape.
#pragma once

#include <string>

namespace trifex::test {

// True when `text` has the character classes of `shape`: 'A' an upper-case
// letter, 'a' a lower-case one, '9' a digit, '_' a digit or a blank; any other
// character stands for itself.
bool has_shape(const std::string& text, const std::string& shape);

}  // namespace trifex::test
