// Device-side arithmetic of the device sieve: reading the primes, reciprocals
// and offsets back out of pinfo (the layout of gpusieve_layout.h, found from
// the row count alone), the first multiple of a prime inside a slice, and
// the modular inverse. Used by the sieve kernels and, on the host, by tests.
#pragma once

#include <cstdint>

#include "platform/device_compat.h"
#include "sieve/gpusieve/gpusieve_layout.h"

namespace trifex::gpusieve {

// Calls visit(p, recip, offset) for every row prime of one column, row by row
// (the order of rowinfo). A packed word adds its half step to, and subtracts
// its reciprocal step from, the prime of its reference row; that row is
// itself decoded the same way.
template <typename Visit>
TRIFEX_HD void decode_packed_group(const uint32_t* info, int& at, int rows, int tuple, int shift, int column,
                                   Visit& visit) {
  if (rows == 0) return;
  uint32_t ref_p = info[at + PRIME_WORDS_AT + column];
  uint32_t ref_recip = info[at + RECIP_WORDS_AT + column];
  visit(ref_p, ref_recip, info[at + column]);
  at += BASE_ROW_WORDS;
  const uint32_t offset_mask = (1u << shift) - 1;
  for (int m = 1; m < rows; ++m) {
    const uint32_t w = info[at + column];
    const uint32_t field = w >> shift;
    const uint32_t p = ref_p + 2 * (field & HALF_STEP_MAX);
    const uint32_t recip = ref_recip - (field >> HALF_STEP_BITS);
    visit(p, recip, w & offset_mask);
    at += PACKED_ROW_WORDS;
    if (m % tuple == 0) {
      ref_p = p;
      ref_recip = recip;
    }
  }
}

template <typename Visit>
TRIFEX_HD void for_each_row_prime(const uint32_t* info, int rows, int column, Visit visit) {
  int at = HEAD_WORDS;
  const int single = min_int(rows, GROUP_A_ROWS);
  for (int r = 0; r < single; ++r) {
    const uint32_t w = info[at + column];
    visit(w >> 16, info[at + RECIP_WORDS_AT + column], w & 0xFFFFu);
    at += SINGLE_ROW_WORDS;
  }
  if (rows > GROUP_B_ROW) {
    visit(info[at + PRIME_WORDS_AT + column], info[at + RECIP_WORDS_AT + column], info[at + column]);
    at += BASE_ROW_WORDS;
  }
  decode_packed_group(info, at, group_c_rows(rows), GROUP_C_TUPLE, GROUP_C_SHIFT, column, visit);
  decode_packed_group(info, at, group_d_rows(rows), GROUP_D_TUPLE, GROUP_D_SHIFT, column, visit);
  decode_packed_group(info, at, group_e_rows(rows), GROUP_E_TUPLE, GROUP_E_SHIFT, column, visit);
}

// Head word of prime index i: the prime in the upper half, its offset below.
TRIFEX_HD uint32_t head_prime(uint32_t word) { return word >> 16; }
TRIFEX_HD uint32_t head_offset(uint32_t word) { return word & 0xFFFFu; }

// Distance from bit `base` to the first bit at or after it of the chain
// offset, offset + p, offset + 2p, ... (offset < p; base and the chain below
// 2^31). recip is either reciprocal of p: within one of 2^32/p, so the
// estimated quotient is off by at most one either way.
TRIFEX_HD uint32_t first_hit(uint32_t base, uint32_t offset, uint32_t p, uint32_t recip) {
  if (offset >= base) return offset - base;
  const uint32_t x = base - offset;
  const uint32_t q = __umulhi(x, recip);
  int32_t r = static_cast<int32_t>(x - q * p);
  if (r < 0) {
    r += static_cast<int32_t>(p);
  } else if (r >= static_cast<int32_t>(p)) {
    r -= static_cast<int32_t>(p);
  }
  return r == 0 ? 0u : p - static_cast<uint32_t>(r);
}

// The same without a reciprocal (head primes).
TRIFEX_HD uint32_t first_hit_exact(uint32_t base, uint32_t offset, uint32_t p) {
  if (offset >= base) return offset - base;
  const uint32_t r = (base - offset) % p;
  return r == 0 ? 0u : p - r;
}

// a^-1 mod p for a prime p below 2^31 and 0 < a < p (extended Euclid).
TRIFEX_HD uint32_t inverse_mod(uint32_t a, uint32_t p) {
  int32_t t = 0, new_t = 1;
  int32_t r = static_cast<int32_t>(p), new_r = static_cast<int32_t>(a);
  while (new_r != 0) {
    const int32_t q = r / new_r;
    const int32_t t_next = t - q * new_t;
    t = new_t;
    new_t = t_next;
    const int32_t r_next = r - q * new_r;
    r = new_r;
    new_r = r_next;
  }
  return static_cast<uint32_t>(t < 0 ? t + static_cast<int32_t>(p) : t);
}

}  // namespace trifex::gpusieve
