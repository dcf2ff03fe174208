/*
 * Finds a bit level's multiplier limit with one 128-bit division.
 */
#include "search/bit_levels.h"

namespace trifex {

uint64_t k_at_bit_level(uint32_t exponent, int bits) {
  if (bits < 1 || bits > 96 || exponent == 0) return 1;
  // At bits = 66, p = 2 still fits: (2^65 - 1) / 2 rounds down to 2^64 - 1.
  if (bits > 65 && static_cast<uint64_t>(exponent) < (uint64_t{1} << (bits - 65))) return 1;
  // The numerator needs up to 95 bits.
  const unsigned __int128 numerator = (static_cast<unsigned __int128>(1) << (bits - 1)) - 1;
  const uint64_t k = static_cast<uint64_t>(numerator / exponent);
  return k == 0 ? 1 : k;
}

}  // namespace trifex
