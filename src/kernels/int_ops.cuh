// Small word helpers of the factor kernels: carries, wide products,
// branch-free selects and bit scans.
//
// Everything here is exact modular arithmetic on unsigned words; the carry
// chains go through 64-bit sums, which nvcc turns into add-with-carry pairs
// and the host compiler into plain 64-bit adds.
#pragma once

#include <cstdint>

#include "kernels/wide_int.h"
#include "platform/device_compat.h"

// Full unrolling of the fixed-length word loops: the word arrays must live in
// registers on the device, which needs every index to be a compile-time
// constant after unrolling.
#if defined(__CUDACC__)
#define TRIFEX_UNROLL _Pragma("unroll")
#else
#define TRIFEX_UNROLL _Pragma("GCC unroll 16")
#endif

namespace trifex {

// ---- single words -----------------------------------------------------------

// a + b + carry_in (carry_in 0 or 1); carry receives the carry out (0 or 1).
TRIFEX_HD uint32_t add_cc(uint32_t a, uint32_t b, uint32_t& carry) {
  const uint64_t s = static_cast<uint64_t>(a) + b + carry;
  carry = static_cast<uint32_t>(s >> 32);
  return static_cast<uint32_t>(s);
}

// The 64-bit product of two words as its low and high word.
TRIFEX_HD void mul_wide32(uint32_t a, uint32_t b, uint32_t& lo, uint32_t& hi) {
  lo = a * b;
  hi = __umulhi(a, b);
}

// All ones when bit is 1, zero when it is 0.
TRIFEX_HD uint32_t mask_from_bit(uint32_t bit) { return 0u - bit; }

// mask ? a : b without a branch (mask all ones or zero).
TRIFEX_HD uint32_t select_word(uint32_t mask, uint32_t a, uint32_t b) { return b ^ ((a ^ b) & mask); }

// ---- limb arrays of 24 or 32 bits --------------------------------------------

// Position of the highest set bit of x, -1 when x is zero.
template <int LIMB_BITS, int N>
TRIFEX_HD int highest_bit(const uint32_t (&x)[N]) {
  int h = -1;
  TRIFEX_UNROLL
  for (int j = 0; j < N; ++j) {
    const int here = LIMB_BITS * j + 31 - __clz(static_cast<int>(x[j]));
    h = x[j] != 0u ? here : h;
  }
  return h;
}

// ---- int96 ----------------------------------------------------------------------

// mask ? a : b.
TRIFEX_HD int96 select96(uint32_t mask, const int96& a, const int96& b) {
  return int96{select_word(mask, a.d0, b.d0), select_word(mask, a.d1, b.d1), select_word(mask, a.d2, b.d2)};
}

TRIFEX_HD bool equal96(const int96& a, const int96& b) {
  return ((a.d0 ^ b.d0) | (a.d1 ^ b.d1) | (a.d2 ^ b.d2)) == 0u;
}

}  // namespace trifex
