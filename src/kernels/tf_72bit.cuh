// Per-candidate arithmetic of trifex_71: 2^exponent mod q on 24-bit limbs
// (int72/int144 words) with single-precision quotient estimates.
//
// A product of two limbs is split into its low half __umul24(a, b) & mask
// and its high half __umulhi(a << 8, b) (bits 24..47); column sums of such
// halves fit 32-bit words with room to spare, so carries are propagated only
// where a limb must be exact.
//
// The working modulus is q' = q * 2^s with 2^71 <= q' < 2^72
// (quotient_estimate.cuh explains the normalisation). A square
// A = r^2 < 2^144 is reduced in three moves, each checked at compile time
// against its bound (struct layout72):
//   1. limbs 4 and 5 are folded with the precomputed residues 2^96 mod q' and
//      2^120 mod q';
//   2. the part above bit kTailFold is folded once more with 2^kTailFold mod q';
//   3. one single-precision quotient step and a conditional subtraction leave
//      the exact residue below q'.
//
// Proven input range of pow2_mod72: every q with 1 <= q < 2^72 (the 71-bit
// kernel sees q < 2^71 + 2^69), any exponent and shiftcount >= 0, b_preinit
// < 2^144; the result is the exact residue in [0, q).
#pragma once

#include <cstdint>

#include "kernels/int_ops.cuh"
#include "kernels/params.h"
#include "kernels/quotient_estimate.cuh"
#include "kernels/record_factor.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex::tf72 {

namespace qe = quotient_estimate;

constexpr uint32_t kMask = 0xFFFFFFu;

// Low and high 24 bits of the 48-bit product of two limbs.
TRIFEX_HD uint32_t mul_lo(uint32_t a, uint32_t b) { return __umul24(a, b) & kMask; }
// a8 = a << 8 (kept by callers that use one limb in several products).
TRIFEX_HD uint32_t mul_hi(uint32_t a8, uint32_t b) { return __umulhi(a8, b); }

// Signed limb normalisation: v (two's complement) = limb + carry * 2^24.
// Right shifts of negative values are arithmetic on every compiler this
// code is built with (and defined so from C++20 on).
TRIFEX_HD int32_t carry_out(uint32_t v) { return static_cast<int32_t>(v) >> 24; }

struct layout72 {
  static constexpr int kBits = 71;  // 2^71 <= q' < 2^72

  // Move 1: limbs 4 and 5 (A < 2^144) are folded, limbs 0..3 (< 2^96) stay;
  // with the doubling of the square-and-double loop applied afterwards.
  static constexpr int kFoldFirst = 4;
  static constexpr double kFoldBound = qe::pow2(96) + 2.0 * qe::pow2(24) * qe::pow2(kBits + 1);
  static constexpr double kDoubledBound = 2.0 * kFoldBound;
  static constexpr int kFoldLimbs = qe::limbs_below(kDoubledBound, 24);

  // Move 2.
  static constexpr int kTailFold = qe::best_fold(kDoubledBound, kBits, kBits + 1, 24 * kFoldLimbs);
  static constexpr int kFoldLimb = kTailFold / 24;
  static constexpr int kFoldBit = kTailFold % 24;
  static constexpr double kTailBound = qe::fold_bound(kDoubledBound, kTailFold, kBits);
  static constexpr int kTailLimbs = qe::limbs_below(kTailBound, 24);

  // Move 3 estimates from the top two limbs of the low part and from t with
  // the top two limbs of 2^kTailFold mod q'.
  static constexpr double kCutOff = qe::pow2(24 * (kTailLimbs - 2)) * (1.0 + kDoubledBound / qe::pow2(kTailFold));

  static_assert(kFoldLimbs == 5 && kFoldLimb + 2 == kFoldLimbs, "the fold must cut the top two limbs");
  static_assert(kFoldBit != 0 && kFoldLimb + 1 == kTailLimbs, "move 2 must leave its low part in the top limb");
  static_assert(kDoubledBound <= qe::pow2(kTailFold + 24), "the part above the second fold must be one limb");
  static_assert(kDoubledBound / qe::pow2(24 * kFoldLimb) < qe::pow2(31), "the limbs at the fold fit one word");
  static_assert(qe::step_completes(kTailBound, kCutOff, kBits, 24), "the quotient step must end below 2 q'");
  static_assert(qe::kShortfall * qe::pow2(kTailFold) <= qe::pow2(kBits) && kTailFold - kBits <= 24,
                "2^kTailFold mod q' must take one step");
  static_assert(qe::pow2(kBits + 1 + 24) <= kFoldBound && qe::pow2(96) < kFoldBound,
                "the fold constants must lie in the range of moves 2-3");
};

struct modulus72 {
  uint32_t q[3];          // q' = q * 2^shift, limbs
  uint32_t q8[3];         // q' limbs << 8, for the high product halves
  uint32_t fold[2][3];    // 2^96 mod q', 2^120 mod q'
  uint32_t tail_fold[3];  // 2^kTailFold mod q'
  float inv_hi, inv_lo;   // the biased 2^40/q', scaled for the top two limbs of move 3
  float tail_ratio;       // inv scaled times the top two limbs of tail_fold
  int shift;              // s
};

// r = a - q if a >= q, else a; a (N limbs, normalised) < 2q.
template <int N>
TRIFEX_HD void cond_sub(const uint32_t (&a)[N], const uint32_t (&q)[3], uint32_t (&r)[3]) {
  uint32_t d[3];
  int32_t c = 0;
  TRIFEX_UNROLL
  for (int i = 0; i < N; ++i) {
    const uint32_t v = a[i] - (i < 3 ? q[i < 3 ? i : 0] : 0u) + static_cast<uint32_t>(c);
    if (i < 3) d[i < 3 ? i : 0] = v & kMask;
    c = carry_out(v);
  }
  const uint32_t keep = static_cast<uint32_t>(c);  // all ones when a < q
  TRIFEX_UNROLL
  for (int i = 0; i < 3; ++i) r[i] = select_word(keep, a[i], d[i]);
}

// Moves 2 and 3: r = x mod q' for x = sum of col[i] * 2^(24 i) < kDoubledBound,
// every column below 2^31.
TRIFEX_HD void tail(uint32_t (&col)[layout72::kFoldLimbs], const modulus72& m, uint32_t (&r)[3]) {
  using L = layout72;
  constexpr int kW = L::kFoldLimb;
  constexpr int kN = L::kTailLimbs;

  uint32_t c2[kN];
  TRIFEX_UNROLL
  for (int i = 0; i < kW; ++i) {
    c2[i] = col[i] & kMask;
    col[i + 1] += col[i] >> 24;
  }
  const uint32_t at_fold = col[kW] + (col[kW + 1] << 24);
  const uint32_t t = at_fold >> L::kFoldBit;
  c2[kW] = at_fold & ((1u << L::kFoldBit) - 1u);

  // The estimate of y / q', y = low + t * (2^kTailFold mod q'), from the top
  // two limbs of low and from t, alongside the integer fold.
  const float est = static_cast<float>(c2[kW]) * m.inv_hi + static_cast<float>(c2[kW - 1]) * m.inv_lo +
                    static_cast<float>(t) * m.tail_ratio;

  const uint32_t t8 = t << 8;
  TRIFEX_UNROLL
  for (int i = 0; i < 3; ++i) {
    c2[i] += mul_lo(t, m.tail_fold[i]);
    if (i + 1 < kN) c2[i + 1 < kN ? i + 1 : i] += mul_hi(t8, m.tail_fold[i]);
  }

  // z = y - d q', limbs normalised on the way (d <= est < 2^24, layout).
  const uint32_t d = static_cast<uint32_t>(est);
  const uint32_t d8 = d << 8;
  uint32_t z[kN];
  int32_t c = 0;
  uint32_t carry_up = 0;
  TRIFEX_UNROLL
  for (int i = 0; i < kN; ++i) {
    // c2[i] holds up to three partial limbs; its excess over 24 bits moves up.
    const uint32_t yi = (c2[i] & kMask) + carry_up;
    carry_up = c2[i] >> 24;
    uint32_t p = 0;
    if (i < 3) p += mul_lo(d, m.q[i < 3 ? i : 0]);
    if (i >= 1 && i - 1 < 3) p += mul_hi(d8, m.q[i >= 1 && i - 1 < 3 ? i - 1 : 0]);
    const uint32_t v = yi - p + static_cast<uint32_t>(c);
    z[i] = v & kMask;
    c = carry_out(v);
  }
  cond_sub(z, m.q, r);
}

// Move 1 as columns: (limbs 0..3 of a plus the folded limbs 4, 5) * 2^dbl,
// dbl 0 or 1; every column stays below 2^28.
TRIFEX_HD void fold_high(const uint32_t (&a)[6], const modulus72& m, uint32_t dbl,
                         uint32_t (&col)[layout72::kFoldLimbs]) {
  col[0] = a[0];
  col[1] = a[1];
  col[2] = a[2];
  col[3] = a[3];
  col[4] = 0;
  TRIFEX_UNROLL
  for (int j = 0; j < 2; ++j) {
    const uint32_t a8 = a[4 + j] << 8;
    TRIFEX_UNROLL
    for (int i = 0; i < 3; ++i) {
      col[i] += mul_lo(a[4 + j], m.fold[j][i]);
      col[i + 1] += mul_hi(a8, m.fold[j][i]);
    }
  }
  TRIFEX_UNROLL
  for (int i = 0; i < layout72::kFoldLimbs; ++i) col[i] <<= dbl;
}

// r = a * 2^dbl mod q' for a < 2^144 (normalised limbs), dbl 0 or 1.
TRIFEX_HD void reduce(const uint32_t (&a)[6], const modulus72& m, uint32_t dbl, uint32_t (&r)[3]) {
  uint32_t col[layout72::kFoldLimbs];
  fold_high(a, m, dbl, col);
  tail(col, m, r);
}

template <typename Reciprocal = qe::fast_reciprocal>
TRIFEX_HD modulus72 make_modulus(const int72& q, Reciprocal reciprocal = {}) {
  using L = layout72;
  modulus72 m;
  m.q[0] = q.d0;
  m.q[1] = q.d1;
  m.q[2] = q.d2;
  const int s = L::kBits - highest_bit<24>(m.q);
  m.shift = s < 0 ? 0 : (s > L::kBits ? L::kBits : s);
  shift_left_limbs<24>(m.q, m.shift);
  TRIFEX_UNROLL
  for (int i = 0; i < 3; ++i) m.q8[i] = m.q[i] << 8;

  // The top 32 bits of q' (bits 40..71), in [2^31, 2^32).
  const uint32_t qtop = (m.q[1] >> 16) | (m.q[2] << 8);
  const float inv = reciprocal(static_cast<float>(qtop)) * qe::kInverseBias;
  // y / q' ~ (y3 * 2^72 + y2 * 2^48) * inv / 2^40.
  m.inv_hi = inv * qe::pow2f(24 * (L::kTailLimbs - 1) - 40);
  m.inv_lo = inv * qe::pow2f(24 * (L::kTailLimbs - 2) - 40);

  // 2^kTailFold mod q': one quotient step on the exact power of two.
  {
    const uint32_t d = static_cast<uint32_t>(inv * qe::pow2f(L::kTailFold - 40));
    const uint32_t d8 = d << 8;
    uint32_t z[4];
    int32_t c = 0;
    TRIFEX_UNROLL
    for (int i = 0; i < 4; ++i) {
      const uint32_t pow = i == L::kFoldLimb ? 1u << L::kFoldBit : 0u;
      uint32_t p = 0;
      if (i < 3) p += mul_lo(d, m.q[i < 3 ? i : 0]);
      if (i >= 1) p += mul_hi(d8, m.q[i >= 1 ? i - 1 : 0]);
      const uint32_t v = pow - p + static_cast<uint32_t>(c);
      z[i] = v & kMask;
      c = carry_out(v);
    }
    cond_sub(z, m.q, m.tail_fold);
  }
  // t * tail_fold contributes t * (f2 * 2^48 + f1 * 2^24) * inv / 2^40.
  m.tail_ratio = (static_cast<float>(m.tail_fold[2]) * qe::pow2f(8) +
                  static_cast<float>(m.tail_fold[1]) * qe::pow2f(-16)) * inv;

  // 2^96 mod q' from its power of two, 2^120 mod q' as 2^24 times it.
  uint32_t x[L::kFoldLimbs] = {0u, 0u, 0u, 0u, 1u};
  tail(x, m, m.fold[0]);
  uint32_t y[L::kFoldLimbs] = {0u, m.fold[0][0], m.fold[0][1], m.fold[0][2], 0u};
  tail(y, m, m.fold[1]);
  return m;
}

// a = r^2 for r < 2^72 (normalised limbs).
TRIFEX_HD void square(const uint32_t (&r)[3], uint32_t (&a)[6]) {
  const uint32_t r0_8 = r[0] << 8, r1_8 = r[1] << 8, r2_8 = r[2] << 8;
  const uint32_t l00 = mul_lo(r[0], r[0]), h00 = mul_hi(r0_8, r[0]);
  const uint32_t l11 = mul_lo(r[1], r[1]), h11 = mul_hi(r1_8, r[1]);
  const uint32_t l22 = mul_lo(r[2], r[2]), h22 = mul_hi(r2_8, r[2]);
  const uint32_t l01 = mul_lo(r[0], r[1]), h01 = mul_hi(r0_8, r[1]);
  const uint32_t l02 = mul_lo(r[0], r[2]), h02 = mul_hi(r0_8, r[2]);
  const uint32_t l12 = mul_lo(r[1], r[2]), h12 = mul_hi(r1_8, r[2]);

  uint32_t c[6];
  c[0] = l00;
  c[1] = h00 + 2 * l01;
  c[2] = 2 * (h01 + l02) + l11;
  c[3] = 2 * (h02 + l12) + h11;
  c[4] = 2 * h12 + l22;
  c[5] = h22;
  TRIFEX_UNROLL
  for (int i = 0; i < 5; ++i) {
    c[i + 1] += c[i] >> 24;
    a[i] = c[i] & kMask;
  }
  a[5] = c[5];
}

// The exact residue modulo q of r < q' = q * 2^s: (r * 2^s mod q') / 2^s.
TRIFEX_HD int72 residue(const uint32_t (&r)[3], const modulus72& m) {
  if (m.shift == 0) return int72{r[0], r[1], r[2]};
  uint32_t a[6] = {r[0], r[1], r[2], 0u, 0u, 0u};
  shift_left_limbs<24>(a, m.shift);  // r * 2^s < 2^143
  uint32_t y[3];
  reduce(a, m, 0u, y);
  shift_right_limbs<24>(y, m.shift);
  return int72{y[0], y[1], y[2]};
}

// 2^exponent mod q, given b_preinit = 2^(exponent >> shiftcount).
template <typename Reciprocal = qe::fast_reciprocal>
TRIFEX_HD int72 pow2_mod72(uint32_t exponent, const int72& q, int shiftcount, const int144& b_preinit,
                           Reciprocal reciprocal = {}) {
  const modulus72 m = make_modulus(q, reciprocal);
  uint32_t a[6] = {b_preinit.d0, b_preinit.d1, b_preinit.d2, b_preinit.d3, b_preinit.d4, b_preinit.d5};
  uint32_t r[3];
  reduce(a, m, 0u, r);
  for (int i = shiftcount - 1; i >= 0; --i) {
    square(r, a);
    reduce(a, m, (exponent >> i) & 1u, r);
  }
  return residue(r, m);
}

// q = 2 * k * exponent + 1 mod 2^72 with k = k_base + k_offset * NUM_CLASSES,
// all in limbs (k_base as int72, its top word up to 16 bits).
TRIFEX_HD int72 candidate72(uint32_t exponent, const int72& k_base, uint32_t k_offset) {
  // k_offset * NUM_CLASSES < 2^45: the low 24 bits of the offset give two
  // limbs, its top 8 bits (times NUM_CLASSES < 2^13) a part of the second.
  const uint32_t off_lo = k_offset & kMask;
  const uint32_t off_hi = k_offset >> 24;
  const uint32_t nc = static_cast<uint32_t>(NUM_CLASSES);
  uint32_t k0 = k_base.d0 + mul_lo(off_lo, nc);
  uint32_t k1 = k_base.d1 + mul_hi(off_lo << 8, nc) + off_hi * nc;
  uint32_t k2 = k_base.d2;
  k1 += k0 >> 24;
  k0 &= kMask;
  k2 += k1 >> 24;
  k1 &= kMask;

  // 2 * exponent in two limbs: e0 < 2^24, e1 < 2^9.
  const uint32_t e0 = (exponent << 1) & kMask;
  const uint32_t e1 = exponent >> 23;
  const uint32_t e0_8 = e0 << 8;
  const uint32_t k0_8 = k0 << 8;
  // Columns of k * 2 * exponent + 1 below 2^72.
  uint32_t c0 = mul_lo(k0, e0) + 1u;
  uint32_t c1 = mul_hi(e0_8, k0) + mul_lo(k1, e0) + mul_lo(k0, e1);
  uint32_t c2 = mul_hi(e0_8, k1) + mul_lo(k2, e0) + mul_hi(k0_8, e1) + mul_lo(k1, e1);
  c1 += c0 >> 24;
  c2 += c1 >> 24;
  return int72{c0 & kMask, c1 & kMask, c2 & kMask};
}

// The whole test of one candidate, as each kernel thread runs it.
TRIFEX_HD void test_candidate(uint32_t exponent, const int72& k_base, uint32_t k_offset, int shiftcount,
                              const int144& b_preinit, uint32_t* res) {
  const int72 q = candidate72(exponent, k_base, k_offset);
  const int72 r = pow2_mod72(exponent, q, shiftcount, b_preinit);
  if (((r.d0 ^ 1u) | r.d1 | r.d2) == 0u) record_factor(res, q);
}

}  // namespace trifex::tf72
