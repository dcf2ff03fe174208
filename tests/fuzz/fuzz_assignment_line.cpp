// libFuzzer target: the assignment-file line reader and parser on arbitrary
// file content. Lines must come back whole and in order, and every accepted
// assignment must hold what the parser promises.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/assignment_line.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::FILE* file = fmemopen(const_cast<char*>(content.data()), content.size(), "rb");
  if (file == nullptr) return 0;  // fmemopen refuses empty buffers
  std::string joined;
  bool streamed = false;  // a line too long to hold (inputs beyond 64 KiB) is not kept whole
  trifex::assignment_line line;
  while (trifex::read_assignment_line(file, &line)) {
    joined += line.raw;
    streamed = streamed || line.streamed;
    check(!line.raw.empty());
    check(line.raw.find('\n') == std::string::npos || line.raw.find('\n') == line.raw.size() - 1);
    const std::size_t length = line.raw.size() - (!line.streamed && line.raw.back() == '\n' ? 1 : 0);
    if (line.code == trifex::LINE_ASSIGNMENT) {
      check(length <= static_cast<std::size_t>(trifex::ASSIGNMENT_LINE_MAX));
      check(line.fields.bit_min >= 0 && line.fields.bit_min < line.fields.bit_max && line.fields.bit_max <= 255);
      check(line.fields.tail_offset <= line.raw.size());
    }
    if (line.code == trifex::LINE_TOO_LONG) check(length > static_cast<std::size_t>(trifex::ASSIGNMENT_LINE_MAX));
    check(line.code >= 0 && line.code <= 7 && line.code != 1);
  }
  std::fclose(file);
  check(streamed || joined == content);

  trifex::assignment_fields fields;
  const int code = trifex::parse_assignment_text(content, &fields);
  check(code != trifex::LINE_TOO_LONG);
  if (code == trifex::LINE_ASSIGNMENT) check(fields.tail_offset <= content.size());
  return 0;
}
