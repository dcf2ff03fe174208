// Per-candidate arithmetic of trifex_75 and trifex_95: 2^exponent mod q on
// 32-bit limbs with single-precision quotient estimates.
//
// One template serves both kernels. BITS (75 or 95) fixes the working
// modulus q' = q * 2^s with 2^BITS <= q' < 2^(BITS+1) and with it every limb
// position (quotient_estimate.cuh explains the normalisation). A square
// A = r^2 < 2^(2*BITS+2) is reduced in three moves, each checked at compile
// time against its bound (struct layout):
//   1. the words of A from kFoldFirst up are folded with the precomputed
//      residues 2^(32j) mod q' (independent products, no quotient needed);
//   2. the part above bit kTailFold is folded once more with 2^kTailFold mod q';
//   3. one single-precision quotient step and a conditional subtraction
//      leave the exact residue below q'.
// The fold constants themselves come from moves 2 and 3, once per candidate.
//
// Proven input range of pow2_mod<BITS>: every q with 1 <= q < 2^(BITS+1)
// (2^76 for trifex_75, 2^96 for trifex_95: both cover their bit levels and
// the overshoot of up to 2^69 beyond them), any exponent and shiftcount >= 0,
// b_preinit < 2^(2*BITS+2); the result is the exact residue in [0, q). A q of
// 2^(BITS+1) or more is outside the contract and gives a meaningless (but
// harmless) value.
#pragma once

#include <cstdint>
#include <utility>

#include "kernels/int_ops.cuh"
#include "kernels/params.h"
#include "kernels/quotient_estimate.cuh"
#include "kernels/record_factor.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex::tf96 {

namespace qe = quotient_estimate;

// Limb positions of the reduction for q' in [2^BITS, 2^(BITS+1)).
template <int BITS>
struct layout {
  static_assert(BITS >= 64 && BITS <= 95, "q' must end in the top word of an int96");

  // A = r^2 < 2^(2*BITS+2) for r < q'.
  static constexpr int kTopWord = (2 * BITS + 1) / 32;
  static constexpr double kTopWordBound = qe::pow2(2 * BITS + 2 - 32 * kTopWord);

  // Move 1: words kFoldFirst..kTopWord are folded; the words below stay.
  static constexpr int kFoldFirst = (BITS + 33) / 32;
  static constexpr int kFolded = kTopWord - kFoldFirst + 1;
  static constexpr double kFoldBound =
      qe::pow2(32 * kFoldFirst) + ((kFolded - 1) * qe::pow2(32) + kTopWordBound) * qe::pow2(BITS + 1);
  // The doubling of the square-and-double loop is applied to the folded
  // value, which may therefore be twice as large.
  static constexpr double kDoubledBound = 2.0 * kFoldBound;
  static constexpr int kFoldWords = qe::limbs_below(kDoubledBound, 32);

  // Move 2: fold at bit kTailFold.
  static constexpr int kTailFold = qe::best_fold(kDoubledBound, BITS, BITS + 1, 32 * kFoldWords);
  static constexpr double kTailBound = qe::fold_bound(kDoubledBound, kTailFold, BITS);
  static constexpr int kTailWords = qe::limbs_below(kTailBound, 32);

  static_assert(kFolded >= 1 && kFoldWords <= 5, "fold result must fit the word arrays");
  static_assert(kTailFold / 32 + 2 == kFoldWords, "the fold must cut the top two words");
  static_assert(kTailFold / 32 + 1 == kTailWords, "move 2 must leave its low part in the top word");
  static_assert(kTailWords >= 3 && kTailBound <= qe::pow2(32 * (kTailWords - 1) + 31),
                "the top two words of move 3 must form a positive int64");
  static_assert(kDoubledBound <= qe::pow2(kTailFold + 24), "the part above the second fold must be exact as a float");
  // Move 3 estimates from the top two words of the low part and from t with
  // the top two words of 2^kTailFold mod q'.
  static constexpr double kCutOff = qe::pow2(32 * (kTailWords - 2)) * (1.0 + kDoubledBound / qe::pow2(kTailFold));
  static_assert(qe::step_completes(kTailBound, kCutOff, BITS, 32), "the quotient step must end below 2 q'");
  // Set-up: 2^kTailFold mod q' takes one quotient step on an exact power of
  // two (no truncated limbs), and the fold constants pass through moves 2-3.
  static_assert(qe::kShortfall * qe::pow2(kTailFold) <= qe::pow2(BITS) &&
                    kTailFold - BITS <= 32,
                "2^kTailFold mod q' must take one step");
  static_assert(qe::pow2(BITS + 1 + 32) <= kFoldBound && qe::pow2(32 * kFoldFirst) < kFoldBound,
                "the fold constants must lie in the range of moves 2-3");
};

template <int BITS>
struct modulus {
  using L = layout<BITS>;
  uint32_t q[3];                 // q' = q * 2^shift
  uint32_t fold[L::kFolded][3];  // 2^(32 j) mod q', j = kFoldFirst...
  uint32_t tail_fold[3];         // 2^kTailFold mod q'
  float inv_top;                 // the biased 2^(BITS-31)/q', scaled for the top two words of move 3
  float tail_ratio;              // inv_top times the top two words of tail_fold
  int shift;                     // s
};

// a -= d * q mod 2^(32 N).
template <int N>
TRIFEX_HD void sub_mul(uint32_t (&a)[N], uint32_t d, const uint32_t (&q)[3]) {
  uint64_t acc = 0;
  uint32_t borrow = 0;
  TRIFEX_UNROLL
  for (int i = 0; i < N; ++i) {
    uint32_t lo = 0, hi = 0;
    if (i < 3) mul_wide32(d, q[i], lo, hi);
    acc += lo;
    a[i] = sub_cc(a[i], static_cast<uint32_t>(acc), borrow);
    acc = (acc >> 32) + hi;
  }
}

// r = a - q if a >= q, else a; for a < 2q.
template <int N>
TRIFEX_HD void cond_sub(const uint32_t (&a)[N], const uint32_t (&q)[3], uint32_t (&r)[3]) {
  uint32_t borrow = 0;
  uint32_t d[3];
  TRIFEX_UNROLL
  for (int i = 0; i < 3; ++i) d[i] = sub_cc(a[i], q[i], borrow);
  TRIFEX_UNROLL
  for (int i = 3; i < N; ++i) sub_cc(a[i], 0u, borrow);
  const uint32_t keep = mask_from_bit(borrow);
  TRIFEX_UNROLL
  for (int i = 0; i < 3; ++i) r[i] = select_word(keep, a[i], d[i]);
}

// Moves 2 and 3: r = x mod q' for x = sum of col[i] * 2^(32 i) < kDoubledBound,
// every column below 2^63.
template <int BITS>
TRIFEX_HD void tail(uint64_t (&col)[layout<BITS>::kFoldWords], const modulus<BITS>& m, uint32_t (&r)[3]) {
  using L = layout<BITS>;
  constexpr int kWord = L::kTailFold / 32;
  constexpr int kBit = L::kTailFold % 32;
  constexpr int kN = L::kTailWords;

  // Carries through the words below the fold; the two words at the fold are
  // taken as one 64-bit value (x < kDoubledBound: nothing lies above them).
  uint64_t c2[kN];
  TRIFEX_UNROLL
  for (int i = 0; i < kWord; ++i) {
    c2[i] = static_cast<uint32_t>(col[i]);
    col[i + 1] += col[i] >> 32;
  }
  const uint64_t at_fold = col[kWord] + (col[kWord + 1] << 32);
  const uint32_t t = static_cast<uint32_t>(at_fold >> kBit);
  c2[kWord] = static_cast<uint32_t>(at_fold) & static_cast<uint32_t>((uint64_t{1} << kBit) - 1u);
  TRIFEX_UNROLL
  for (int i = kWord + 1; i < kN; ++i) c2[i] = 0;

  // The estimate of y / q', y = low + t * (2^kTailFold mod q') the value of
  // move 2, is formed from low and t directly, alongside the integer fold
  // (quotient_estimate.cuh: two terms, each below its exact share).
  const uint64_t low_top = c2[kN - 2] + (c2[kWord] << 32);
  const float est = static_cast<float>(static_cast<int64_t>(low_top)) * m.inv_top +
                    static_cast<float>(t) * m.tail_ratio;

  TRIFEX_UNROLL
  for (int i = 0; i < 3; ++i) {
    uint32_t lo, hi;
    mul_wide32(t, m.tail_fold[i], lo, hi);
    c2[i] += lo;
    if (i + 1 < kN) c2[i + 1 < kN ? i + 1 : i] += hi;
  }
  uint32_t y[kN];
  TRIFEX_UNROLL
  for (int i = 0; i < kN; ++i) {
    y[i] = static_cast<uint32_t>(c2[i]);
    if (i + 1 < kN) c2[i + 1 < kN ? i + 1 : i] += c2[i] >> 32;
  }

  // 0 <= estimate < 2^32 (layout), so the conversion is an exact truncation.
  sub_mul(y, static_cast<uint32_t>(est), m.q);
  cond_sub(y, m.q, r);
}

// Move 1 as columns: (the words of a below kFoldFirst plus the folded ones)
// * 2^dbl, dbl 0 or 1; every column stays below 2^37.
template <int BITS>
TRIFEX_HD void fold_high(const uint32_t (&a)[6], const modulus<BITS>& m, uint32_t dbl,
                         uint64_t (&col)[layout<BITS>::kFoldWords]) {
  using L = layout<BITS>;
  constexpr int kN = L::kFoldWords;
  TRIFEX_UNROLL
  for (int i = 0; i < kN; ++i) col[i] = i < L::kFoldFirst ? a[i < L::kFoldFirst ? i : 0] : 0u;
  TRIFEX_UNROLL
  for (int j = 0; j < L::kFolded; ++j) {
    TRIFEX_UNROLL
    for (int i = 0; i < 3; ++i) {
      uint32_t lo, hi;
      mul_wide32(a[L::kFoldFirst + j], m.fold[j][i], lo, hi);
      col[i] += lo;
      col[i + 1] += hi;
    }
  }
  TRIFEX_UNROLL
  for (int i = 0; i < kN; ++i) col[i] <<= dbl;
}

// r = a * 2^dbl mod q' for a < 2^(2*BITS+2), dbl 0 or 1.
template <int BITS>
TRIFEX_HD void reduce(const uint32_t (&a)[6], const modulus<BITS>& m, uint32_t dbl, uint32_t (&r)[3]) {
  uint64_t col[layout<BITS>::kFoldWords];
  fold_high(a, m, dbl, col);
  tail(col, m, r);
}

template <int BITS, typename Reciprocal = qe::fast_reciprocal>
TRIFEX_HD modulus<BITS> make_modulus(const int96& q, Reciprocal reciprocal = {}) {
  using L = layout<BITS>;
  modulus<BITS> m;
  m.q[0] = q.d0;
  m.q[1] = q.d1;
  m.q[2] = q.d2;
  const int s = BITS - highest_bit<32>(m.q);
  m.shift = s < 0 ? 0 : (s > BITS ? BITS : s);
  shift_left_limbs<32>(m.q, m.shift);

  // The top 32 bits of q', in [2^31, 2^32).
  constexpr int kTopBit = BITS - 31;
  uint32_t qtop = m.q[kTopBit / 32] >> (kTopBit % 32);
  if constexpr (kTopBit % 32 != 0) qtop |= m.q[kTopBit / 32 + 1] << (32 - kTopBit % 32);
  const float inv = reciprocal(static_cast<float>(qtop)) * qe::kInverseBias;
  constexpr int kTop = 32 * (L::kTailWords - 1) - kTopBit;
  m.inv_top = inv * qe::pow2f(kTop - 32);

  // 2^kTailFold mod q': one quotient step on the exact power of two.
  {
    constexpr int kN = L::kTailFold / 32 + 1;
    uint32_t z[kN];
    TRIFEX_UNROLL
    for (int i = 0; i < kN; ++i) z[i] = i == kN - 1 ? 1u << (L::kTailFold % 32) : 0u;
    sub_mul(z, static_cast<uint32_t>(inv * qe::pow2f(L::kTailFold - kTopBit)), m.q);
    cond_sub(z, m.q, m.tail_fold);
  }
  {
    uint64_t f_top = m.tail_fold[L::kTailWords - 2];
    if constexpr (L::kTailWords - 1 < 3) f_top |= static_cast<uint64_t>(m.tail_fold[L::kTailWords - 1 < 3 ? L::kTailWords - 1 : 0]) << 32;
    m.tail_ratio = static_cast<float>(static_cast<int64_t>(f_top)) * m.inv_top;
  }

  // 2^(32 j) mod q' for the folded words: the first from its power of two,
  // each further one as 2^32 times the previous.
  uint64_t x[L::kFoldWords];
  TRIFEX_UNROLL
  for (int i = 0; i < L::kFoldWords; ++i) x[i] = i == L::kFoldFirst ? 1u : 0u;
  tail(x, m, m.fold[0]);
  TRIFEX_UNROLL
  for (int j = 1; j < L::kFolded; ++j) {
    TRIFEX_UNROLL
    for (int i = 0; i < L::kFoldWords; ++i) x[i] = (i >= 1 && i <= 3) ? m.fold[j - 1][i >= 1 && i <= 3 ? i - 1 : 0] : 0u;
    tail(x, m, m.fold[j]);
  }
  return m;
}

// a = r^2 for r < 2^96 (the top word of a is zero when r < 2^80).
TRIFEX_HD void square(const uint32_t (&r)[3], uint32_t (&a)[6]) {
  uint32_t l00, h00, l11, h11, l22, h22, l01, h01, l02, h02, l12, h12;
  mul_wide32(r[0], r[0], l00, h00);
  mul_wide32(r[1], r[1], l11, h11);
  mul_wide32(r[2], r[2], l22, h22);
  mul_wide32(r[0], r[1], l01, h01);
  mul_wide32(r[0], r[2], l02, h02);
  mul_wide32(r[1], r[2], l12, h12);

  // Cross terms r0r1*2^32 + r0r2*2^64 + r1r2*2^96, below 2^160.
  uint32_t c = 0;
  const uint32_t x1 = l01;
  const uint32_t x2 = add_cc(h01, l02, c);
  const uint32_t x3 = add_cc(h02, l12, c);
  const uint32_t x4 = h12 + c;

  // a = diagonal + 2 * cross.
  c = 0;
  a[0] = l00;
  a[1] = add_cc(h00, x1 << 1, c);
  a[2] = add_cc(l11, (x2 << 1) | (x1 >> 31), c);
  a[3] = add_cc(h11, (x3 << 1) | (x2 >> 31), c);
  a[4] = add_cc(l22, (x4 << 1) | (x3 >> 31), c);
  a[5] = h22 + (x4 >> 31) + c;
}

// The exact residue modulo q of r < q' = q * 2^s: (r * 2^s mod q') / 2^s.
template <int BITS>
TRIFEX_HD int96 residue(const uint32_t (&r)[3], const modulus<BITS>& m) {
  if (m.shift == 0) return int96{r[0], r[1], r[2]};
  uint32_t a[6] = {r[0], r[1], r[2], 0u, 0u, 0u};
  shift_left_limbs<32>(a, m.shift);  // r * 2^s < 2^(2*BITS+1)
  uint32_t y[3];
  reduce(a, m, 0u, y);
  shift_right_limbs<32>(y, m.shift);
  return int96{y[0], y[1], y[2]};
}

// 2^exponent mod q, given b_preinit = 2^(exponent >> shiftcount).
template <int BITS, typename Reciprocal = qe::fast_reciprocal>
TRIFEX_HD int96 pow2_mod(uint32_t exponent, const int96& q, int shiftcount, const int192& b_preinit,
                         Reciprocal reciprocal = {}) {
  const modulus<BITS> m = make_modulus<BITS>(q, reciprocal);
  uint32_t a[6] = {b_preinit.d0, b_preinit.d1, b_preinit.d2, b_preinit.d3, b_preinit.d4, b_preinit.d5};
  uint32_t r[3];
  reduce(a, m, 0u, r);
  for (int i = shiftcount - 1; i >= 0; --i) {
    square(r, a);
    reduce(a, m, (exponent >> i) & 1u, r);
  }
  return residue(r, m);
}

// q = 2 * k * exponent + 1 mod 2^96 with k = k_base + k_offset * NUM_CLASSES
// (k exact in 96 bits).
TRIFEX_HD int96 candidate(uint32_t exponent, const int96& k_base, uint32_t k_offset) {
  uint32_t lo, hi, c = 0;
  mul_wide32(k_offset, static_cast<uint32_t>(NUM_CLASSES), lo, hi);
  const uint32_t k0 = add_cc(k_base.d0, lo, c);
  const uint32_t k1 = add_cc(k_base.d1, hi, c);
  const uint32_t k2 = k_base.d2 + c;

  uint32_t l0, h0, l1, h1;
  mul_wide32(k0, exponent, l0, h0);
  mul_wide32(k1, exponent, l1, h1);
  c = 0;
  const uint32_t w0 = l0;
  const uint32_t w1 = add_cc(l1, h0, c);
  const uint32_t w2 = k2 * exponent + h1 + c;
  return int96{(w0 << 1) | 1u, (w1 << 1) | (w0 >> 31), (w2 << 1) | (w1 >> 31)};
}

// The whole test of one candidate, as each kernel thread runs it.
template <int BITS>
TRIFEX_HD void test_candidate(uint32_t exponent, const int96& k_base, uint32_t k_offset, int shiftcount,
                              const int192& b_preinit, uint32_t* res) {
  const int96 q = candidate(exponent, k_base, k_offset);
  const int96 r = pow2_mod<BITS>(exponent, q, shiftcount, b_preinit);
  if (equal96(r, int96{1u, 0u, 0u})) record_factor(res, q);
}

}  // namespace trifex::tf96
