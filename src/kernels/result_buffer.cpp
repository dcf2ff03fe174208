/*
 * Rebuilds one recorded factor as three 32-bit words, least significant first.
 */
#include "kernels/result_buffer.h"

namespace trifex {

int96 decode_factor(const uint32_t* res, int index, bool words24) {
  const uint32_t a = res[1 + 3 * index];
  const uint32_t b = res[2 + 3 * index];
  const uint32_t c = res[3 + 3 * index];
  // For b = 0x000102, 02 becomes the top byte of d0 and 01 the lowest of d1.
  if (words24) return int96{c + (b << 24), (b >> 8) + (a << 16), a >> 16};
  return int96{c, b, a};
}

}  // namespace trifex
