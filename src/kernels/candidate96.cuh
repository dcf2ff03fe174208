// q = 2 k exponent + 1 with k = k_base + offset * NUM_CLASSES, on 32-bit
// words: how every 32-bit-limb kernel finds its candidate, whichever sieve
// gave the offset.
#pragma once

#include <cstdint>

#include "kernels/params.h"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {

// q = 2 * (k_base + offset * NUM_CLASSES) * exponent + 1 mod 2^96, with k
// exact in 96 bits (k_base below 2^95).
TRIFEX_HD int96 candidate96(uint32_t exponent, const int96& k_base, uint32_t offset) {
  const uint64_t step = static_cast<uint64_t>(offset) * static_cast<uint32_t>(NUM_CLASSES);
  const uint64_t sum = (static_cast<uint64_t>(k_base.d1) << 32 | k_base.d0) + step;
  const uint32_t k0 = static_cast<uint32_t>(sum);
  const uint32_t k1 = static_cast<uint32_t>(sum >> 32);
  const uint32_t k2 = k_base.d2 + static_cast<uint32_t>(sum < step);

  uint64_t t = static_cast<uint64_t>(k0) * exponent;
  const uint32_t a0 = static_cast<uint32_t>(t);
  t = static_cast<uint64_t>(k1) * exponent + (t >> 32);
  const uint32_t a1 = static_cast<uint32_t>(t);
  const uint32_t a2 = k2 * exponent + static_cast<uint32_t>(t >> 32);
  return int96{(a0 << 1) | 1u, (a1 << 1) | (a0 >> 31), (a2 << 1) | (a1 >> 31)};
}

}  // namespace trifex
