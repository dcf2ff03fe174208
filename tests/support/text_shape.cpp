/*
 * Matches a text against a pattern of equal length, one character at a time, stopping at the first
 * mismatch. For example, "_9:99" accepts " 7:05" and "17:05" but not "7:05".
 */
#include "support/text_shape.h"

#include <cctype>
#include <cstddef>

namespace trifex::test {

bool has_shape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The character classification functions need a non-negative value, which a plain char above
    // 127 may not be.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool ok = shape[i] == 'A'   ? std::isupper(c) != 0
                    : shape[i] == 'a' ? std::islower(c) != 0
                    : shape[i] == '9' ? std::isdigit(c) != 0
                    : shape[i] == '_' ? (std::isdigit(c) != 0 || c == ' ')
                                      : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

}  // namespace trifex::test
