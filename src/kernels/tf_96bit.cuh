// Per-candidate arithmetic of trifex_75 and trifex_95: 2^exponent mod q on
// 32-bit limbs with single-precision quotient estimates.
//
// One template serves both kernels. BITS fixes the working modulus
// q' = q * 2^s with 2^BITS <= q' < 2^(BITS+1), its word count and every limb
// position (quotient_estimate.cuh explains the normalisation): BITS = 75 and
// 95 are the two kernels' ranges, and both hand candidates below 2^64 to the
// two-word instantiation BITS = 63. A square A = r^2 < 2^(2*BITS+2) is reduced
// in three moves, each checked at compile time against its bound (struct
// layout):
//   1. the words of A from kFoldFirst up are folded with the precomputed
//      residues 2^(32j) mod q' (independent products, no quotient needed);
//   2. the part above bit kTailFold is folded once more with 2^kTailFold mod q';
//   3. one single-precision quotient step, formed alongside move 2, and a
//      conditional subtraction leave the exact residue below q'.
// The fold constants themselves come from moves 2 and 3, once per candidate.
//
// Limbs are 32-bit words; wide values are carried in 64-bit double words and
// every product has one 32-bit factor (a 32 x 64-bit product is its low half
// a * b and its high half __umul64hi(a, b), on the device the 32-bit
// products a * b and __umulhi of the words).
//
// Proven input range of pow2_mod<BITS>: every q with 1 <= q < 2^(BITS+1), any
// exponent and shiftcount >= 0, b_preinit < 2^(2*BITS+2); the result is the
// exact residue in [0, q). pow2_mod_any<BITS> (the kernels' entry) adds the
// two-word path and so has the same range: q < 2^76 for trifex_75 and
// q < 2^96 for trifex_95, covering their bit levels and the overshoot of up
// to 2^69 beyond them. A larger q is outside the contract and gives a
// meaningless (but harmless) value.
#pragma once

#include <cstdint>

#include "kernels/candidate96.cuh"
#include "kernels/int_ops.cuh"
#include "kernels/params.h"
#include "kernels/quotient_estimate.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex::tf96 {

namespace qe = quotient_estimate;

// Limb positions of the reduction for q' in [2^BITS, 2^(BITS+1)), in 32-bit
// words; the code keeps wide values in 64-bit double words (see w96).
// PARTIAL: residues are kept below 2 q' instead of q' (no conditional
// subtraction in the loop), which needs one more bit in their words.
template <int BITS, bool PARTIAL = false>
struct layout {
  static_assert(BITS >= 62 && BITS <= 95, "q' must take two or three words");
  static constexpr bool kPartial = PARTIAL;
  static constexpr int kResidueBits = BITS + 1 + (PARTIAL ? 1 : 0);  // residues below 2^kResidueBits
  static constexpr int kWords = (kResidueBits + 31) / 32;           // of q' and of residues
  static_assert(kResidueBits <= 32 * kWords && BITS / 32 + 1 == kWords, "residues fit the words of q'");

  // A = r^2 < 2^(2*kResidueBits).
  static constexpr int kTopWord = (2 * kResidueBits - 1) / 32;
  static constexpr double kTopWordBound = qe::pow2(2 * kResidueBits - 32 * kTopWord);

  // Move 1: words kFoldFirst..kTopWord are folded; the words below stay.
  // The fold constants are fully reduced, below q' < 2^(BITS+1).
  static constexpr int kFoldFirst = (kResidueBits + 32) / 32;
  static constexpr int kFolded = kTopWord - kFoldFirst + 1;
  static constexpr double kFoldBound =
      qe::pow2(32 * kFoldFirst) + ((kFolded - 1) * qe::pow2(32) + kTopWordBound) * qe::pow2(BITS + 1);
  // The doubling of the square-and-double loop is applied to the folded
  // value, which may therefore be twice as large.
  static constexpr double kDoubledBound = 2.0 * kFoldBound;
  static constexpr int kFoldWords = qe::limbs_below(kDoubledBound, 32);
  static constexpr int kFoldDwords = (kFoldWords + 1) / 2;

  // Move 2: fold at bit kTailFold.
  static constexpr int kTailFold = qe::best_fold(kDoubledBound, BITS, BITS + 1, 32 * kFoldWords);
  static constexpr int kTailBit = kTailFold - 64;  // within double word 1
  static constexpr double kTailBound = qe::fold_bound(kDoubledBound, kTailFold, BITS);
  static constexpr int kTailWords = qe::limbs_below(kTailBound, 32);

  // Move 3 estimates from the top two words of the low part and from t with
  // the top two words of 2^kTailFold mod q'.
  static constexpr double kCutOff = qe::pow2(32 * (kTailWords - 2)) * (1.0 + kDoubledBound / qe::pow2(kTailFold));

  static_assert(kTopWord <= 5 && kFoldFirst >= kWords && (kFoldFirst == 3 || kFoldFirst == 4) && kFolded >= 1,
                "move 1 folds the top words of a square of up to three double words");
  static_assert(kFoldDwords == 2 || kFoldDwords == 3, "the folded value takes two or three double words");
  static_assert(kTailBit > 0 && kTailBit < 64, "the fold cuts double word 1");
  static_assert(kTailWords == 3 || kTailWords == 4, "move 2 leaves two double words");
  static_assert(kTailBound <= qe::pow2(32 * (kTailWords - 1) + 31),
                "the top two words of move 3 must form a positive int64");
  static_assert(kDoubledBound <= qe::pow2(kTailFold + 24), "the part above the second fold must be exact as a float");
  static_assert(qe::step_completes(kTailBound, kCutOff, BITS, 32), "the quotient step must end below 2 q'");
  // After move 3, before the conditional subtraction, z < 2 q' < 2^97.
  // Set-up: 2^kTailFold mod q' takes one quotient step on an exact power of
  // two (no truncated limbs), and the fold constants pass through moves 2-3.
  static_assert(qe::kShortfall * qe::pow2(kTailFold) <= qe::pow2(BITS) && kTailFold - BITS <= 32,
                "2^kTailFold mod q' must take one step");
  static_assert(qe::pow2(BITS + 1 + 32) <= kFoldBound && qe::pow2(32 * kFoldFirst) < kFoldBound,
                "the fold constants must lie in the range of moves 2-3");
};

// A value below 2^96 as a 64-bit low part and a 32-bit high part. Wide
// values live in 64-bit double words (register pairs on the device), while
// every product has a 32-bit factor: the host compiler then needs no
// splitting and joining of words after each product.
struct w96 {
  uint64_t lo;
  uint32_t hi;
};

TRIFEX_HD uint32_t low32(uint64_t x) { return static_cast<uint32_t>(x); }
TRIFEX_HD uint32_t high32(uint64_t x) { return static_cast<uint32_t>(x >> 32); }

// a * f for a 32-bit a and f < 2^96: lo (bits 0..63) and hi (bits 64..127).
// For TWO_WORDS (f < 2^64) the high word of f is not read.
template <bool TWO_WORDS>
TRIFEX_HD void mul_word(uint32_t a, const w96& f, uint64_t& lo, uint64_t& hi) {
  lo = static_cast<uint64_t>(a) * f.lo;
  hi = __umul64hi(a, f.lo);
  if constexpr (!TWO_WORDS) hi += static_cast<uint64_t>(a) * f.hi;
}

template <int BITS, bool PARTIAL>
struct modulus {
  using L = layout<BITS, PARTIAL>;
  w96 q;                   // q' = q * 2^shift
  w96 fold[L::kFolded];    // 2^(32 j) mod q', j = kFoldFirst...
  w96 tail_fold;           // 2^kTailFold mod q'
  float inv_top;           // the biased 2^(BITS-31)/q', scaled for the top two words of move 3
  float tail_ratio;        // inv_top times the top two words of tail_fold
  int shift;               // s
};

// The residue below q' of z = (lo, hi) < 2 q': z or z - q'.
template <int BITS, bool PARTIAL>
TRIFEX_HD w96 cond_sub(uint64_t lo, uint64_t hi, const modulus<BITS, PARTIAL>& m) {
  const uint64_t borrow = lo < m.q.lo ? 1u : 0u;
  const uint64_t d_lo = lo - m.q.lo;
  const uint64_t d_hi = hi - m.q.hi - borrow;
  const uint64_t keep = 0u - (d_hi >> 63);  // all ones when z < q'
  return w96{d_lo ^ ((lo ^ d_lo) & keep), low32(d_hi ^ ((hi ^ d_hi) & keep))};
}

// Moves 2 and 3 for x = sum of x[i] * 2^(64 i) < kDoubledBound: its residue
// below q' (FULL), or x - d q' in [0, 2 q') (PARTIAL layouts only).
template <bool FULL, int BITS, bool PARTIAL>
TRIFEX_HD w96 tail(const uint64_t (&x)[layout<BITS, PARTIAL>::kFoldDwords], const modulus<BITS, PARTIAL>& m) {
  using L = layout<BITS, PARTIAL>;
  static_assert(FULL || PARTIAL, "residues below 2 q' need the wider layout");
  constexpr bool kTwo = L::kWords == 2;
  constexpr int kBit = L::kTailBit;

  uint64_t above = x[1] >> kBit;
  if constexpr (L::kFoldDwords == 3) above |= x[L::kFoldDwords == 3 ? 2 : 1] << (64 - kBit);
  const uint32_t t = low32(above);
  const uint64_t low_hi = x[1] & ((uint64_t{1} << kBit) - 1u);

  // The estimate of y / q', y = low + t * (2^kTailFold mod q') the value of
  // move 2, is formed from low and t directly, before the integer fold
  // (quotient_estimate.cuh: two terms, each below its exact share).
  const uint64_t low_top = L::kTailWords == 3 ? (x[0] >> 32) | (low_hi << 32) : low_hi;
  const float est = static_cast<float>(static_cast<int64_t>(low_top)) * m.inv_top +
                    static_cast<float>(t) * m.tail_ratio;
  // 0 <= estimate < 2^32 (layout), so the conversion is an exact truncation.
  const uint32_t d = static_cast<uint32_t>(est);

  // z = low + t * tail_fold - d q' in [0, 2 q'), below 2^97: modulo 2^128 it
  // is exact.
  uint64_t t_lo, t_hi, d_lo, d_hi;
  mul_word<kTwo>(t, m.tail_fold, t_lo, t_hi);
  mul_word<kTwo>(d, m.q, d_lo, d_hi);
  uint64_t z_lo = x[0] + t_lo;
  const uint64_t carry = z_lo < t_lo ? 1u : 0u;
  const uint64_t borrow = z_lo < d_lo ? 1u : 0u;
  z_lo -= d_lo;
  const uint64_t z_hi = low_hi + t_hi + carry - d_hi - borrow;
  if constexpr (FULL) {
    return cond_sub(z_lo, z_hi, m);
  } else {
    return w96{z_lo, low32(z_hi)};  // z < 2 q' <= 2^(32 kWords)
  }
}

// Move 1: (the words of a below kFoldFirst plus the folded ones) * 2^dbl,
// dbl 0 or 1, for a = a[0] + a[1] 2^64 + a[2] 2^128 < 2^(2*BITS+2).
template <int BITS, bool PARTIAL>
TRIFEX_HD void fold_high(const uint64_t (&a)[3], const modulus<BITS, PARTIAL>& m, uint32_t dbl,
                         uint64_t (&x)[layout<BITS, PARTIAL>::kFoldDwords]) {
  using L = layout<BITS, PARTIAL>;
  constexpr bool kTwo = L::kWords == 2;
  uint64_t lo[L::kFolded], hi[L::kFolded];
  TRIFEX_UNROLL
  for (int j = 0; j < L::kFolded; ++j) {
    const int w = L::kFoldFirst + j;  // the 32-bit word folded
    const uint64_t dw = a[w / 2 < 3 ? w / 2 : 2];
    mul_word<kTwo>((w & 1) ? high32(dw) : low32(dw), m.fold[j], lo[j], hi[j]);
  }
  // Double word 0 with its carries (at most kFolded).
  uint64_t x0 = a[0];
  uint64_t c0 = 0;
  TRIFEX_UNROLL
  for (int j = 0; j < L::kFolded; ++j) {
    x0 += lo[j];
    c0 += x0 < lo[j] ? 1u : 0u;
  }
  if constexpr (L::kFoldDwords == 2) {
    // x < kDoubledBound < 2^128: double word 1 takes everything else.
    uint64_t x1 = (L::kFoldFirst == 3 ? low32(a[1]) : a[1]) + c0;
    TRIFEX_UNROLL
    for (int j = 0; j < L::kFolded; ++j) x1 += hi[j];
    x[1] = (x1 << dbl) | ((x0 >> 63) & dbl);
  } else {
    // Double word 1 may pass 2^64: summed in 32-bit halves, without branches.
    const uint64_t a1 = L::kFoldFirst == 3 ? low32(a[1]) : a[1];
    uint64_t s_lo = static_cast<uint64_t>(low32(a1)) + c0;
    uint64_t s_hi = high32(a1);
    TRIFEX_UNROLL
    for (int j = 0; j < L::kFolded; ++j) {
      s_lo += low32(hi[j]);
      s_hi += high32(hi[j]);
    }
    s_hi += s_lo >> 32;
    const uint64_t x1 = (s_hi << 32) | low32(s_lo);
    const uint64_t x2 = s_hi >> 32;
    x[L::kFoldDwords == 3 ? 2 : 1] = (x2 << dbl) | ((x1 >> 63) & dbl);
    x[1] = (x1 << dbl) | ((x0 >> 63) & dbl);
  }
  x[0] = x0 << dbl;
}

// a * 2^dbl mod q' (FULL) or that plus q' at most, for a <
// 2^(2*kResidueBits), dbl 0 or 1.
template <bool FULL, int BITS, bool PARTIAL>
TRIFEX_HD w96 reduce(const uint64_t (&a)[3], const modulus<BITS, PARTIAL>& m, uint32_t dbl) {
  uint64_t x[layout<BITS, PARTIAL>::kFoldDwords];
  fold_high(a, m, dbl, x);
  return tail<FULL>(x, m);
}

// r^2 for r < 2^96 (r < 2^64 for TWO_WORDS).
template <bool TWO_WORDS>
TRIFEX_HD void square(const w96& r, uint64_t (&a)[3]) {
  a[0] = r.lo * r.lo;
  const uint64_t mid = __umul64hi(r.lo, r.lo);
  if constexpr (TWO_WORDS) {
    a[1] = mid;
    a[2] = 0;
  } else {
    // 2 r.lo r.hi at weight 2^64 (r.lo r.hi < 2^96).
    const uint64_t c_lo = r.lo * r.hi;
    const uint64_t c_hi = __umul64hi(r.lo, r.hi);
    const uint64_t c2_lo = c_lo << 1;
    const uint64_t c2_hi = (c_hi << 1) | (c_lo >> 63);
    a[1] = mid + c2_lo;
    a[2] = c2_hi + static_cast<uint64_t>(r.hi) * r.hi + (a[1] < c2_lo ? 1u : 0u);
  }
}

TRIFEX_HD w96 to_w96(const uint32_t (&x)[3]) { return w96{static_cast<uint64_t>(x[1]) << 32 | x[0], x[2]}; }

// The normalisation shifts, 0 <= s < 96, as funnel shifts of double words:
// s & 63 within the words and a select for the move by one double word
// (shifts by 63 - b and then 1 stay defined for b = 0).

// x * 2^s mod 2^96.
TRIFEX_HD w96 shl_w96(const w96& x, int s) {
  const int b = s & 63;
  const uint64_t lo = x.lo << b;
  const uint64_t hi = (static_cast<uint64_t>(x.hi) << b) | ((x.lo >> (63 - b)) >> 1);
  const bool moved = s >= 64;
  return w96{moved ? 0u : lo, low32(moved ? lo : hi)};
}

// x * 2^s as three double words, for x * 2^s < 2^192 and s < 96 (when
// s >= 64, x.hi * 2^(s-64) < 2^64 follows and nothing passes the top).
TRIFEX_HD void shl_wide(const w96& x, int s, uint64_t (&out)[3]) {
  const int b = s & 63;
  const uint64_t w0 = x.lo << b;
  const uint64_t w1 = (static_cast<uint64_t>(x.hi) << b) | ((x.lo >> (63 - b)) >> 1);
  const uint64_t w2 = (static_cast<uint64_t>(x.hi) >> (63 - b)) >> 1;
  const bool moved = s >= 64;
  out[0] = moved ? 0u : w0;
  out[1] = moved ? w0 : w1;
  out[2] = moved ? w1 : w2;
}

// floor(x / 2^s).
TRIFEX_HD w96 shr_w96(const w96& x, int s) {
  const int b = s & 63;
  const uint64_t hi = static_cast<uint64_t>(x.hi) >> b;
  const uint64_t lo = (x.lo >> b) | ((static_cast<uint64_t>(x.hi) << (63 - b)) << 1);
  const bool moved = s >= 64;
  return w96{moved ? hi : lo, low32(moved ? 0u : hi)};
}

template <int BITS, bool PARTIAL, typename Reciprocal>
TRIFEX_HD modulus<BITS, PARTIAL> make_modulus(const int96& q, Reciprocal reciprocal) {
  using L = layout<BITS, PARTIAL>;
  constexpr bool kTwo = L::kWords == 2;
  modulus<BITS, PARTIAL> m;
  const uint32_t words[3] = {q.d0, q.d1, kTwo ? 0u : q.d2};
  const int s = BITS - highest_bit<32>(words);
  m.shift = s < 0 ? 0 : (s > BITS ? BITS : s);
  m.q = shl_w96(to_w96(words), m.shift);

  // The top 32 bits of q', in [2^31, 2^32).
  constexpr int kTopBit = BITS - 31;
  uint32_t top = 0;
  if constexpr (kTopBit == 64) {
    top = m.q.hi;
  } else if constexpr (kTopBit > 32) {
    top = low32((m.q.lo >> kTopBit) | (static_cast<uint64_t>(m.q.hi) << (64 - kTopBit)));
  } else {
    top = low32(m.q.lo >> kTopBit);
  }
  const float inv = reciprocal(static_cast<float>(top)) * qe::kInverseBias;
  m.inv_top = inv * qe::pow2f(32 * (L::kTailWords - 2) - kTopBit);

  // 2^kTailFold mod q': one quotient step on the exact power of two.
  {
    const uint32_t d = static_cast<uint32_t>(inv * qe::pow2f(L::kTailFold - kTopBit));
    uint64_t d_lo, d_hi;
    mul_word<kTwo>(d, m.q, d_lo, d_hi);
    const uint64_t z_lo = 0u - d_lo;
    const uint64_t z_hi = (uint64_t{1} << L::kTailBit) - d_hi - (d_lo != 0u ? 1u : 0u);
    m.tail_fold = cond_sub(z_lo, z_hi, m);
  }
  {
    // Its words kTailWords - 2 and - 1.
    const uint64_t f_top = L::kTailWords == 3 ? (m.tail_fold.lo >> 32) | (static_cast<uint64_t>(m.tail_fold.hi) << 32)
                                              : m.tail_fold.hi;
    m.tail_ratio = static_cast<float>(static_cast<int64_t>(f_top)) * m.inv_top;
  }

  // 2^(32 j) mod q' for the folded words: the first from its power of two,
  // each further one as 2^32 times the previous.
  uint64_t x[L::kFoldDwords];
  TRIFEX_UNROLL
  for (int i = 0; i < L::kFoldDwords; ++i) x[i] = 0;
  x[L::kFoldFirst / 2] = L::kFoldFirst % 2 ? uint64_t{1} << 32 : 1u;
  m.fold[0] = tail<true>(x, m);
  TRIFEX_UNROLL
  for (int j = 1; j < L::kFolded; ++j) {
    const w96& f = m.fold[j - 1];
    x[0] = f.lo << 32;
    x[1] = (f.lo >> 32) | (static_cast<uint64_t>(f.hi) << 32);
    if constexpr (L::kFoldDwords == 3) x[L::kFoldDwords == 3 ? 2 : 0] = 0;  // f * 2^32 < 2^128
    m.fold[j] = tail<true>(x, m);
  }
  return m;
}

// The exact residue modulo q of r (< q', or < 2 q' for PARTIAL; q' = q * 2^s):
// (r * 2^s mod q') / 2^s.
template <int BITS, bool PARTIAL>
TRIFEX_HD int96 residue(const w96& r, const modulus<BITS, PARTIAL>& m) {
  if (m.shift == 0) {
    const w96 y = PARTIAL ? cond_sub(r.lo, r.hi, m) : r;
    return int96{low32(y.lo), high32(y.lo), y.hi};
  }
  uint64_t wide[3];
  shl_wide(r, m.shift, wide);  // r * 2^s < 2^(kResidueBits + BITS)
  const w96 y = shr_w96(reduce<true>(wide, m, 0u), m.shift);
  return int96{low32(y.lo), high32(y.lo), y.hi};
}

// 2^exponent mod q for L candidates with q' normalised to [2^BITS,
// 2^(BITS+1)), given b_preinit = 2^(exponent >> shiftcount). The lanes share
// the exponent's bits, nothing else: one loop runs their independent chains
// side by side (L > 1 only on the host device, see TRIFEX_LANES); each lane
// computes exactly what it computes alone.
template <int BITS, bool PARTIAL, int L, typename Reciprocal>
TRIFEX_HD void pow2_mod_at(uint32_t exponent, const int96 (&q)[L], int shiftcount, const int192& b_preinit,
                           Reciprocal reciprocal, int96 (&out)[L]) {
  constexpr bool kTwo = layout<BITS, PARTIAL>::kWords == 2;
  constexpr bool kFull = !PARTIAL;
  modulus<BITS, PARTIAL> m[L];
  w96 r[L];
  TRIFEX_UNROLL
  for (int l = 0; l < L; ++l) {
    m[l] = make_modulus<BITS, PARTIAL>(q[l], reciprocal);
    const uint64_t a[3] = {static_cast<uint64_t>(b_preinit.d1) << 32 | b_preinit.d0,
                           static_cast<uint64_t>(b_preinit.d3) << 32 | b_preinit.d2,
                           static_cast<uint64_t>(b_preinit.d5) << 32 | b_preinit.d4};
    r[l] = reduce<kFull>(a, m[l], 0u);
  }
  for (int i = shiftcount - 1; i >= 0; --i) {
    const uint32_t dbl = (exponent >> i) & 1u;
    TRIFEX_UNROLL
    for (int l = 0; l < L; ++l) {
      uint64_t a[3];
      square<kTwo>(r[l], a);
      r[l] = reduce<kFull>(a, m[l], dbl);
    }
  }
  TRIFEX_UNROLL
  for (int l = 0; l < L; ++l) out[l] = residue(r[l], m[l]);
}

// q < 2^N, for N = 63 and the kernels' BITS.
template <int N>
TRIFEX_HD bool below_bit(const int96& q) {
  constexpr int kBit = N % 32;  // bit N of q, within word N / 32
  return N / 32 == 2 ? (q.d2 >> kBit) == 0u : ((q.d1 >> kBit) | q.d2) == 0u;
}

// 2^exponent mod q for one candidate q < 2^(BITS+1). Below 2^BITS the
// working modulus is normalised one bit lower, where residues below 2 q'
// still fit the words and the loop needs no conditional subtraction. Not
// for BITS = 95: one bit lower, with a full top word in every square, its
// quotient step would end up to 2^94.1 above q' >= 2^94 (layout).
template <int BITS, typename Reciprocal = qe::fast_reciprocal>
TRIFEX_HD int96 pow2_mod(uint32_t exponent, const int96& q, int shiftcount, const int192& b_preinit,
                         Reciprocal reciprocal = {}) {
  const int96 one[1] = {q};
  int96 r[1];
  if constexpr (BITS != 95) {
    if (below_bit<BITS>(q)) {
      pow2_mod_at<BITS - 1, true>(exponent, one, shiftcount, b_preinit, reciprocal, r);
      return r[0];
    }
  }
  pow2_mod_at<BITS, false>(exponent, one, shiftcount, b_preinit, reciprocal, r);
  return r[0];
}

// The arithmetic the kernel of range BITS picks for a candidate:
// pow2_mod<BITS>'s two layouts, and pow2_mod<63>'s for candidates that fit
// two words (q < 2^64, b_preinit < 2^128).
enum class path { two_words_low, two_words, low, full };

template <int BITS>
TRIFEX_HD path path_of(const int96& q, const int192& b_preinit) {
  if ((q.d2 | b_preinit.d4 | b_preinit.d5) == 0u) return below_bit<63>(q) ? path::two_words_low : path::two_words;
  if (BITS != 95 && below_bit<BITS>(q)) return path::low;
  return path::full;
}

// What the kernels compute: 2^exponent mod q[l] for L candidates below
// 2^(BITS+1) on the path of each. A launch's candidates share their
// magnitude, so nearly all threads of a warp (and all lanes of a host
// thread) take the same path; lanes that disagree run one by one.
template <int BITS, int L, typename Reciprocal = qe::fast_reciprocal>
TRIFEX_HD void pow2_mod_lanes(uint32_t exponent, const int96 (&q)[L], int shiftcount, const int192& b_preinit,
                              int96 (&out)[L], Reciprocal reciprocal = {}) {
  const path first = path_of<BITS>(q[0], b_preinit);
  if constexpr (L > 1) {
    bool same = true;
    TRIFEX_UNROLL
    for (int l = 1; l < L; ++l) same = same && path_of<BITS>(q[l], b_preinit) == first;
    if (!same) {
      TRIFEX_UNROLL
      for (int l = 0; l < L; ++l) {
        const int96 one[1] = {q[l]};
        int96 r[1];
        pow2_mod_lanes<BITS, 1>(exponent, one, shiftcount, b_preinit, r, reciprocal);
        out[l] = r[0];
      }
      return;
    }
  }
  switch (first) {
    case path::two_words_low: pow2_mod_at<62, true>(exponent, q, shiftcount, b_preinit, reciprocal, out); return;
    case path::two_words: pow2_mod_at<63, false>(exponent, q, shiftcount, b_preinit, reciprocal, out); return;
    case path::low:
      if constexpr (BITS != 95) pow2_mod_at<BITS - 1, true>(exponent, q, shiftcount, b_preinit, reciprocal, out);
      return;
    case path::full: pow2_mod_at<BITS, false>(exponent, q, shiftcount, b_preinit, reciprocal, out); return;
  }
}

// The same for one candidate.
template <int BITS, typename Reciprocal = qe::fast_reciprocal>
TRIFEX_HD int96 pow2_mod_any(uint32_t exponent, const int96& q, int shiftcount, const int192& b_preinit,
                             Reciprocal reciprocal = {}) {
  const int96 one[1] = {q};
  int96 r[1];
  pow2_mod_lanes<BITS, 1>(exponent, one, shiftcount, b_preinit, r, reciprocal);
  return r[0];
}

// The arithmetic of trifex_75 (BITS 75) and trifex_95 (BITS 95) as the
// kernel shell (factor_kernel_shell.cuh) takes it.
template <int BITS>
struct arithmetic {
  using number = int96;
  using preinit = int192;
  static constexpr int word_bits = 32;

  static TRIFEX_HD int96 candidate(uint32_t exponent, const int96& k_base, uint32_t offset) {
    return candidate96(exponent, k_base, offset);
  }
  template <int L>
  static TRIFEX_HD void pow2_mod(uint32_t exponent, const int96 (&q)[L], int shiftcount, const int192& b_preinit,
                                 int96 (&r)[L]) {
    pow2_mod_lanes<BITS, L>(exponent, q, shiftcount, b_preinit, r);
  }
  static TRIFEX_HD bool is_one(const int96& r) { return equal96(r, int96{1u, 0u, 0u}); }
};

}  // namespace trifex::tf96
