// Fixed-width unsigned integers passed between host and device, least
// significant word first. int72/int144 use 24 bits of each word (the upper 8
// bits are zero), int96/int192 all 32.
#pragma once

#include <cstdint>

namespace trifex {

struct int72 {
  uint32_t d0, d1, d2;
};

struct int144 {
  uint32_t d0, d1, d2, d3, d4, d5;
};

struct int96 {
  uint32_t d0, d1, d2;
};

struct int192 {
  uint32_t d0, d1, d2, d3, d4, d5;
};

// Six words (least significant first) as an int144 or int192.
template <typename Wide>
Wide as_wide(const uint32_t (&w)[6]) {
  return Wide{w[0], w[1], w[2], w[3], w[4], w[5]};
}

}  // namespace trifex
