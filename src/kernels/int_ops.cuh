// Small word helpers for the 32-bit-limb factor kernels: carries, borrows,
// wide products and branch-free selects on int96/int192.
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

// a - b - borrow_in (borrow_in 0 or 1); borrow receives the borrow out (0 or 1).
TRIFEX_HD uint32_t sub_cc(uint32_t a, uint32_t b, uint32_t& borrow) {
  const uint64_t d = static_cast<uint64_t>(a) - b - borrow;
  borrow = static_cast<uint32_t>(d >> 63);
  return static_cast<uint32_t>(d);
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
//
// Variable shifts and bit scans over fixed-length limb arrays (LIMB_BITS 24
// or 32, every limb below 2^LIMB_BITS). The limb distance is applied with
// selects, never with a run-time array index, so the arrays stay in registers.

template <int LIMB_BITS>
TRIFEX_HD constexpr uint32_t limb_mask() {
  return LIMB_BITS == 32 ? 0xFFFFFFFFu : (1u << LIMB_BITS) - 1u;
}

// x = x * 2^n mod 2^(LIMB_BITS * N), for 0 <= n < LIMB_BITS * N.
template <int LIMB_BITS, int N>
TRIFEX_HD void shift_left_limbs(uint32_t (&x)[N], int n) {
  const int limbs = n / LIMB_BITS;
  const int bits = n % LIMB_BITS;
  uint32_t moved[N];
  TRIFEX_UNROLL
  for (int j = 0; j < N; ++j) {
    uint32_t v = 0;
    TRIFEX_UNROLL
    for (int c = 0; c < N; ++c) {
      if (c > j) continue;  // fixed trip counts unroll completely
      v = limbs == c ? x[j >= c ? j - c : 0] : v;
    }
    moved[j] = v;
  }
  TRIFEX_UNROLL
  for (int j = N - 1; j >= 0; --j) {
    // (y >> (LIMB_BITS - 1 - bits)) >> 1 is y >> (LIMB_BITS - bits), and 0 for bits = 0.
    const uint32_t below = j > 0 ? (moved[j > 0 ? j - 1 : 0] >> (LIMB_BITS - 1 - bits)) >> 1 : 0u;
    x[j] = ((moved[j] << bits) | below) & limb_mask<LIMB_BITS>();
  }
}

// x = floor(x / 2^n), for 0 <= n < LIMB_BITS * N.
template <int LIMB_BITS, int N>
TRIFEX_HD void shift_right_limbs(uint32_t (&x)[N], int n) {
  const int limbs = n / LIMB_BITS;
  const int bits = n % LIMB_BITS;
  uint32_t moved[N];
  TRIFEX_UNROLL
  for (int j = 0; j < N; ++j) {
    uint32_t v = 0;
    TRIFEX_UNROLL
    for (int c = 0; c < N; ++c) {
      if (c >= N - j) continue;
      v = limbs == c ? x[j + c < N ? j + c : 0] : v;
    }
    moved[j] = v;
  }
  TRIFEX_UNROLL
  for (int j = 0; j < N; ++j) {
    const uint32_t above = j + 1 < N ? (moved[j + 1 < N ? j + 1 : j] << (LIMB_BITS - 1 - bits)) << 1 : 0u;
    x[j] = ((moved[j] >> bits) | above) & limb_mask<LIMB_BITS>();
  }
}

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

// a + b mod 2^96; carry receives the carry out of the top word.
TRIFEX_HD int96 add96(const int96& a, const int96& b, uint32_t& carry) {
  carry = 0;
  int96 r;
  r.d0 = add_cc(a.d0, b.d0, carry);
  r.d1 = add_cc(a.d1, b.d1, carry);
  r.d2 = add_cc(a.d2, b.d2, carry);
  return r;
}

TRIFEX_HD int96 add96(const int96& a, const int96& b) {
  uint32_t carry;
  return add96(a, b, carry);
}

// a - b mod 2^96; borrow receives 1 when b > a.
TRIFEX_HD int96 sub96(const int96& a, const int96& b, uint32_t& borrow) {
  borrow = 0;
  int96 r;
  r.d0 = sub_cc(a.d0, b.d0, borrow);
  r.d1 = sub_cc(a.d1, b.d1, borrow);
  r.d2 = sub_cc(a.d2, b.d2, borrow);
  return r;
}

TRIFEX_HD int96 sub96(const int96& a, const int96& b) {
  uint32_t borrow;
  return sub96(a, b, borrow);
}

// mask ? a : b.
TRIFEX_HD int96 select96(uint32_t mask, const int96& a, const int96& b) {
  return int96{select_word(mask, a.d0, b.d0), select_word(mask, a.d1, b.d1), select_word(mask, a.d2, b.d2)};
}

TRIFEX_HD bool is_zero96(const int96& a) { return (a.d0 | a.d1 | a.d2) == 0u; }

TRIFEX_HD bool equal96(const int96& a, const int96& b) {
  return ((a.d0 ^ b.d0) | (a.d1 ^ b.d1) | (a.d2 ^ b.d2)) == 0u;
}

// a >= b.
TRIFEX_HD bool ge96(const int96& a, const int96& b) {
  uint32_t borrow;
  sub96(a, b, borrow);
  return borrow == 0u;
}

// a - m when a >= m, else a.
TRIFEX_HD int96 cond_sub96(const int96& a, const int96& m) {
  uint32_t borrow;
  const int96 d = sub96(a, m, borrow);
  return select96(mask_from_bit(borrow), a, d);
}

// a << n mod 2^96 and a >> n, for 0 <= n < 32.
TRIFEX_HD int96 shl96(const int96& a, int n) {
  if (n == 0) return a;
  return int96{a.d0 << n, (a.d1 << n) | (a.d0 >> (32 - n)), (a.d2 << n) | (a.d1 >> (32 - n))};
}

TRIFEX_HD int96 shr96(const int96& a, int n) {
  if (n == 0) return a;
  return int96{(a.d0 >> n) | (a.d1 << (32 - n)), (a.d1 >> n) | (a.d2 << (32 - n)), a.d2 >> n};
}

// ---- int192 ---------------------------------------------------------------------

TRIFEX_HD int192 add192(const int192& a, const int192& b) {
  uint32_t c = 0;
  int192 r;
  r.d0 = add_cc(a.d0, b.d0, c);
  r.d1 = add_cc(a.d1, b.d1, c);
  r.d2 = add_cc(a.d2, b.d2, c);
  r.d3 = add_cc(a.d3, b.d3, c);
  r.d4 = add_cc(a.d4, b.d4, c);
  r.d5 = add_cc(a.d5, b.d5, c);
  return r;
}

TRIFEX_HD int192 sub192(const int192& a, const int192& b, uint32_t& borrow) {
  borrow = 0;
  int192 r;
  r.d0 = sub_cc(a.d0, b.d0, borrow);
  r.d1 = sub_cc(a.d1, b.d1, borrow);
  r.d2 = sub_cc(a.d2, b.d2, borrow);
  r.d3 = sub_cc(a.d3, b.d3, borrow);
  r.d4 = sub_cc(a.d4, b.d4, borrow);
  r.d5 = sub_cc(a.d5, b.d5, borrow);
  return r;
}

TRIFEX_HD int192 sub192(const int192& a, const int192& b) {
  uint32_t borrow;
  return sub192(a, b, borrow);
}

TRIFEX_HD int192 select192(uint32_t mask, const int192& a, const int192& b) {
  return int192{select_word(mask, a.d0, b.d0), select_word(mask, a.d1, b.d1), select_word(mask, a.d2, b.d2),
                select_word(mask, a.d3, b.d3), select_word(mask, a.d4, b.d4), select_word(mask, a.d5, b.d5)};
}

// The full 192-bit product of two int96 values.
TRIFEX_HD int192 mul96_full(const int96& a, const int96& b) {
  const uint32_t x[3] = {a.d0, a.d1, a.d2};
  const uint32_t y[3] = {b.d0, b.d1, b.d2};
  uint32_t r[6] = {0, 0, 0, 0, 0, 0};
  TRIFEX_UNROLL
  for (int i = 0; i < 3; ++i) {
    uint32_t carry = 0;
    TRIFEX_UNROLL
    for (int j = 0; j < 3; ++j) {
      const uint64_t t = static_cast<uint64_t>(x[i]) * y[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint32_t>(t);
      carry = static_cast<uint32_t>(t >> 32);
    }
    r[i + 3] = carry;
  }
  return int192{r[0], r[1], r[2], r[3], r[4], r[5]};
}

}  // namespace trifex
