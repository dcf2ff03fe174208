// The multiplier limit of a bit level.
#pragma once

#include <cstdint>

namespace trifex {

// The largest k with 2*k*p + 1 < 2^bits, i.e. floor((2^(bits-1) - 1) / p),
// exact for bits up to 96. Returns 1 instead when that value would not fit in
// 64 bits (bits > 65 and p < 2^(bits-65)), when bits > 96, and when the
// quotient is 0 (also for bits < 1 and p = 0, which have no such k).
uint64_t k_at_bit_level(uint32_t exponent, int bits);

}  // namespace trifex
