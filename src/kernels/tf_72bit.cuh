// Per-candidate arithmetic of trifex_71: 2^exponent mod q on 24-bit limbs
// (int72/int144 words) with single-precision quotient estimates.
//
// A product of two limbs is split into its low half __umul24(a, b) & mask
// and its high half __umulhi(a << 8, b) (bits 24..47), both from
// umul24_wide (one 64-bit product on the host); column sums of such halves
// fit 32-bit words with room to spare, so carries are propagated only where a
// limb must be exact.
//
// The working modulus is q' = q * 2^s with 2^B <= q' < 2^(B+1)
// (quotient_estimate.cuh explains the normalisation): B = 70 for q < 2^71,
// where residues are kept below 2 q' < 2^72, B = 71 above, where they are
// kept below q'. A square A = r^2 < 2^144 is reduced in three moves, each
// checked at compile time against its bound (struct layout72):
//   1. limbs 4 and 5 are folded with the precomputed residues 2^96 mod q' and
//      2^120 mod q';
//   2. the part above bit kTailFold is folded once more with 2^kTailFold mod q';
//   3. one single-precision quotient step leaves a residue below 2 q', a
//      conditional subtraction (B = 71 only) the one below q'.
//
// Proven input range of pow2_mod72: every q with 1 <= q < 2^72 (the 71-bit
// kernel sees q < 2^71 + 2^69), any exponent and shiftcount >= 0, b_preinit
// < 2^144; the result is the exact residue in [0, q).
#pragma once

#include <cstdint>

#include "kernels/int_ops.cuh"
#include "kernels/params.h"
#include "kernels/quotient_estimate.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex::tf72 {

namespace qe = quotient_estimate;

constexpr uint32_t kMask = 0xFFFFFFu;

// Low and high 24 bits of the 48-bit product of two limbs (b < 2^24).
TRIFEX_HD void mul24(uint32_t a, uint32_t b, uint32_t& lo, uint32_t& hi) {
  umul24_wide(a, b, lo, hi);
  lo &= kMask;
}
TRIFEX_HD uint32_t mul_lo(uint32_t a, uint32_t b) { return __umul24(a, b) & kMask; }

// The normalisation shifts (0 <= s < 128) go through 64-bit words, where
// they are funnel shifts: s & 63 within the words and a select for the move
// by one double word (shifts by 63 - b and then 1 stay defined for b = 0).

// x = l0 + l1 2^24 + l2 2^48 (limbs below 2^24) times 2^s as three 64-bit
// words, for x * 2^s < 2^192 (when s >= 64, x * 2^(s-64) < 2^128 follows
// and nothing passes the top).
TRIFEX_HD void shl_wide(const uint32_t (&l)[3], int s, uint64_t (&w)[3]) {
  const uint64_t lo = l[0] | static_cast<uint64_t>(l[1]) << 24 | static_cast<uint64_t>(l[2]) << 48;
  const uint64_t hi = l[2] >> 16;
  const int b = s & 63;
  const uint64_t w0 = lo << b;
  const uint64_t w1 = (hi << b) | ((lo >> (63 - b)) >> 1);
  const uint64_t w2 = (hi >> (63 - b)) >> 1;
  const bool moved = s >= 64;
  w[0] = moved ? 0u : w0;
  w[1] = moved ? w0 : w1;
  w[2] = moved ? w1 : w2;
}

// The low N limbs of w (N = 3 or 6).
template <int N>
TRIFEX_HD void unpack_limbs(const uint64_t (&w)[3], uint32_t (&l)[N]) {
  static_assert(N == 3 || N == 6, "three or six limbs");
  l[0] = static_cast<uint32_t>(w[0]) & kMask;
  l[1] = static_cast<uint32_t>(w[0] >> 24) & kMask;
  l[2] = static_cast<uint32_t>((w[0] >> 48) | (w[1] << 16)) & kMask;
  if constexpr (N == 6) {
    l[N == 6 ? 3 : 0] = static_cast<uint32_t>(w[1] >> 8) & kMask;
    l[N == 6 ? 4 : 0] = static_cast<uint32_t>(w[1] >> 32) & kMask;
    l[N == 6 ? 5 : 0] = static_cast<uint32_t>((w[1] >> 56) | (w[2] << 8)) & kMask;
  }
}

// l = floor(l / 2^s) for three limbs.
TRIFEX_HD void shr_limbs(uint32_t (&l)[3], int s) {
  const uint64_t lo = l[0] | static_cast<uint64_t>(l[1]) << 24 | static_cast<uint64_t>(l[2]) << 48;
  const uint64_t hi = l[2] >> 16;
  const int b = s & 63;
  const uint64_t r_lo = (lo >> b) | ((hi << (63 - b)) << 1);
  const uint64_t r_hi = hi >> b;
  const bool moved = s >= 64;
  const uint64_t w[3] = {moved ? r_hi : r_lo, moved ? 0u : r_hi, 0u};
  unpack_limbs(w, l);
}

// Signed limb normalisation: v (two's complement) = limb + carry * 2^24.
// Right shifts of negative values are arithmetic on every compiler this
// code is built with (and defined so from C++20 on).
TRIFEX_HD int32_t carry_out(uint32_t v) { return static_cast<int32_t>(v) >> 24; }

// Limb positions of the reduction for q' in [2^B, 2^(B+1)), B = 70 or 71.
// With B = 70 (every q < 2^71) residues are kept below 2 q' < 2^72, which
// still fits three limbs, and the loop needs no conditional subtraction
// (kPartial); with B = 71 (q up to 2^72) they are kept below q'.
template <int B>
struct layout72 {
  static_assert(B == 70 || B == 71, "q' must take three limbs");
  static constexpr int kBits = B;
  static constexpr bool kPartial = B == 70;

  // Move 1: limbs 4 and 5 (A < 2^144: r < 2 q' <= 2^72 for B = 70, r < q'
  // < 2^72 for 71) are folded, limbs 0..3 stay; with the doubling of the
  // square-and-double loop applied afterwards. The square leaves limbs 1 and
  // 2 as columns below 5 * 2^24 (see square), so the part that stays is below
  // 2^96 + 2^75; the fold constants are below q' < 2^(B+1).
  static constexpr int kFoldFirst = 4;
  static constexpr double kFoldBound = qe::pow2(96) + qe::pow2(75) + 2.0 * qe::pow2(24) * qe::pow2(kBits + 1);
  static constexpr double kDoubledBound = 2.0 * kFoldBound;
  static constexpr int kFoldLimbs = qe::limbs_below(kDoubledBound, 24);
  // Move 1 leaves columns (sums of limbs and product halves) below 2^28,
  // 2^29 when doubled; moves 2 and 3 take them without normalising first.
  static constexpr double kColumn = qe::pow2(29);

  // Move 2.
  static constexpr int kTailFold = qe::best_fold(kDoubledBound, kBits, kBits + 1, 24 * kFoldLimbs);
  static constexpr int kFoldLimb = kTailFold / 24;
  static constexpr int kFoldBit = kTailFold % 24;
  // The low part of move 2 keeps columns 0..kFoldLimb-1 as they are (their
  // carries are not moved up first), so it may exceed 2^kTailFold by as much
  // as they do.
  static constexpr double kLowExcess = kColumn * qe::pow2(24 * (kFoldLimb - 1)) * (1.0 + qe::pow2(-23));
  static constexpr double kTailBound = qe::fold_bound(kDoubledBound, kTailFold, kBits) + kLowExcess;
  static constexpr int kTailLimbs = qe::limbs_below(kTailBound, 24);

  // Move 3 estimates from the top two columns of the low part and from t with
  // the top two limbs of 2^kTailFold mod q'; cut off are the columns below
  // and t times the limb of 2^kTailFold mod q' below.
  static constexpr double kCutOff = kColumn * qe::pow2(24 * (kTailLimbs - 3)) * (1.0 + qe::pow2(-23)) +
                                    kDoubledBound / qe::pow2(kTailFold) * qe::pow2(24 * (kTailLimbs - 2));

  // The float estimate scales the top 32 bits of q', bits kTopBit..B.
  static constexpr int kTopBit = kBits - 31;

  static_assert(kFoldLimbs == 5 && kFoldLimb + 2 == kFoldLimbs, "the fold must cut the top two limbs");
  static_assert(kColumn + 2 * qe::pow2(25) + qe::pow2(8) < qe::pow2(31),
                "a column plus two product halves and a carry stays a positive int32");
  static_assert(kFoldBit != 0 && kFoldLimb + 1 == kTailLimbs, "move 2 must leave its low part in the top limb");
  static_assert(kDoubledBound <= qe::pow2(kTailFold + 24), "the part above the second fold must be one limb");
  static_assert(kDoubledBound / qe::pow2(24 * kFoldLimb) < qe::pow2(31), "the limbs at the fold fit one word");
  static_assert(qe::step_completes(kTailBound, kCutOff, kBits, 24), "the quotient step must end below 2 q'");
  static_assert(!kPartial || 2.0 * qe::pow2(kBits + 1) <= qe::pow2(72), "residues below 2 q' must fit three limbs");
  static_assert(qe::kShortfall * qe::pow2(kTailFold) <= qe::pow2(kBits) && kTailFold - kBits <= 24,
                "2^kTailFold mod q' must take one step");
  static_assert(qe::pow2(kBits + 1 + 24) <= kFoldBound && qe::pow2(96) < kFoldBound,
                "the fold constants must lie in the range of moves 2-3");
  static_assert(kTopBit > 24 && kTopBit <= 48, "the top 32 bits of q' span limbs 1 and 2");
};

template <int B>
struct modulus72 {
  uint32_t q[3];          // q' = q * 2^shift, limbs
  uint32_t fold[2][3];    // 2^96 mod q', 2^120 mod q'
  uint32_t tail_fold[3];  // 2^kTailFold mod q'
  float inv_hi, inv_lo;   // the biased 2^kTopBit/q', scaled for the top two columns of move 3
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

// Moves 2 and 3 for x = sum of col[i] * 2^(24 i) < kDoubledBound, every
// column below kColumn: r = x mod q' (FULL), or r = x - d q' in [0, 2 q')
// (B = 70 only, where that fits three limbs).
template <int B, bool FULL>
TRIFEX_HD void tail(const uint32_t (&col)[layout72<B>::kFoldLimbs], const modulus72<B>& m, uint32_t (&r)[3]) {
  using L = layout72<B>;
  constexpr int kW = L::kFoldLimb;
  constexpr int kN = L::kTailLimbs;
  static_assert(kN == 4, "move 2 leaves four columns");
  static_assert(FULL || L::kPartial, "residues below 2 q' need B = 70");

  // x = low + t * 2^kTailFold, low = the columns below kW and the bits of
  // column kW + column kW+1 * 2^24 below kFoldBit. That sum is at most
  // floor(x / 2^(24 kW)) (the columns below only add to it), which fits a
  // word (layout).
  uint32_t c2[kN];
  TRIFEX_UNROLL
  for (int i = 0; i < kW; ++i) c2[i] = col[i];
  const uint32_t at_fold = col[kW] + (col[kW + 1] << 24);
  const uint32_t t = at_fold >> L::kFoldBit;
  c2[kW] = at_fold & ((1u << L::kFoldBit) - 1u);

  // The estimate of y / q', y = low + t * (2^kTailFold mod q'), from the top
  // two columns of low and from t, alongside the integer fold.
  const float est = static_cast<float>(c2[kW]) * m.inv_hi + static_cast<float>(c2[kW - 1]) * m.inv_lo +
                    static_cast<float>(t) * m.tail_ratio;

  // z = y - d q' lies in [0, 2 q'), below 2^73: for FULL four limbs, else
  // below 2^72, where the top column of y - d q' must cancel and is not
  // formed at all.
  constexpr int kZ = FULL ? 4 : 3;
  TRIFEX_UNROLL
  for (int i = 0; i < 3; ++i) {
    uint32_t lo, hi;
    mul24(t, m.tail_fold[i], lo, hi);
    c2[i] += lo;
    if (i + 1 < kZ) c2[i + 1] += hi;
  }
  // d <= est < 2^24 (layout).
  const uint32_t d = static_cast<uint32_t>(est);
  uint32_t dq[kN] = {0u, 0u, 0u, 0u};
  TRIFEX_UNROLL
  for (int i = 0; i < 3; ++i) {
    uint32_t lo, hi;
    mul24(d, m.q[i], lo, hi);
    dq[i] += lo;
    if (i + 1 < kZ) dq[i + 1] += hi;
  }
  // Each column of y - d q' lies in (-2^26, 2^31) (layout), so the signed
  // carries normalise all of them in one pass.
  uint32_t z[kZ];
  int32_t c = 0;
  TRIFEX_UNROLL
  for (int i = 0; i < kZ; ++i) {
    const uint32_t v = c2[i] - dq[i] + static_cast<uint32_t>(c);
    z[i] = v & kMask;
    c = carry_out(v);
  }
  if constexpr (FULL) {
    cond_sub(z, m.q, r);
  } else {
    TRIFEX_UNROLL
    for (int i = 0; i < 3; ++i) r[i] = z[i < kZ ? i : 0];
  }
}

// Move 1 as columns: (words 0..3 of a plus the folded limbs 4, 5) * 2^dbl,
// dbl 0 or 1; a[4], a[5] are limbs, a[0..3] below 5 * 2^24 and their sum
// below 2^96 + 2^75 (see square); every column stays below 2^28 (2^29
// doubled).
template <int B>
TRIFEX_HD void fold_high(const uint32_t (&a)[6], const modulus72<B>& m, uint32_t dbl,
                         uint32_t (&col)[layout72<B>::kFoldLimbs]) {
  col[0] = a[0];
  col[1] = a[1];
  col[2] = a[2];
  col[3] = a[3];
  col[4] = 0;
  TRIFEX_UNROLL
  for (int j = 0; j < 2; ++j) {
    TRIFEX_UNROLL
    for (int i = 0; i < 3; ++i) {
      uint32_t lo, hi;
      mul24(a[4 + j], m.fold[j][i], lo, hi);
      col[i] += lo;
      col[i + 1] += hi;
    }
  }
  TRIFEX_UNROLL
  for (int i = 0; i < layout72<B>::kFoldLimbs; ++i) col[i] <<= dbl;
}

// r = a * 2^dbl mod q' (FULL) or that plus q' at most (see tail), for
// a < 2^144 as square leaves it (or normalised limbs), dbl 0 or 1.
template <int B, bool FULL>
TRIFEX_HD void reduce(const uint32_t (&a)[6], const modulus72<B>& m, uint32_t dbl, uint32_t (&r)[3]) {
  uint32_t col[layout72<B>::kFoldLimbs];
  fold_high(a, m, dbl, col);
  tail<B, FULL>(col, m, r);
}

template <int B, typename Reciprocal>
TRIFEX_HD modulus72<B> make_modulus(const int72& q, Reciprocal reciprocal) {
  using L = layout72<B>;
  constexpr int kTop = L::kTopBit;
  modulus72<B> m;
  m.q[0] = q.d0;
  m.q[1] = q.d1;
  m.q[2] = q.d2;
  const int s = L::kBits - highest_bit<24>(m.q);
  m.shift = s < 0 ? 0 : (s > L::kBits ? L::kBits : s);
  {
    uint64_t w[3];
    shl_wide(m.q, m.shift, w);  // q' < 2^72
    unpack_limbs(w, m.q);
  }

  // The top 32 bits of q' (bits kTop..B), in [2^31, 2^32).
  const uint32_t qtop = (m.q[1] >> (kTop - 24)) | (m.q[2] << (48 - kTop));
  const float inv = reciprocal(static_cast<float>(qtop)) * qe::kInverseBias;
  // y / q' ~ (y3 * 2^72 + y2 * 2^48) * inv / 2^kTop.
  m.inv_hi = inv * qe::pow2f(24 * (L::kTailLimbs - 1) - kTop);
  m.inv_lo = inv * qe::pow2f(24 * (L::kTailLimbs - 2) - kTop);

  // 2^kTailFold mod q': one quotient step on the exact power of two.
  {
    const uint32_t d = static_cast<uint32_t>(inv * qe::pow2f(L::kTailFold - kTop));
    uint32_t dq[4] = {0u, 0u, 0u, 0u};
    TRIFEX_UNROLL
    for (int i = 0; i < 3; ++i) {
      uint32_t lo, hi;
      mul24(d, m.q[i], lo, hi);
      dq[i] += lo;
      dq[i + 1] += hi;
    }
    uint32_t z[4];
    int32_t c = 0;
    TRIFEX_UNROLL
    for (int i = 0; i < 4; ++i) {
      const uint32_t pow = i == L::kFoldLimb ? 1u << L::kFoldBit : 0u;
      const uint32_t v = pow - dq[i] + static_cast<uint32_t>(c);
      z[i] = v & kMask;
      c = carry_out(v);
    }
    cond_sub(z, m.q, m.tail_fold);
  }
  // t * tail_fold contributes t * (f2 * 2^48 + f1 * 2^24) * inv / 2^kTop.
  m.tail_ratio = (static_cast<float>(m.tail_fold[2]) * qe::pow2f(48 - kTop) +
                  static_cast<float>(m.tail_fold[1]) * qe::pow2f(24 - kTop)) * inv;

  // 2^96 mod q' from its power of two, 2^120 mod q' as 2^24 times it; both
  // fully reduced.
  const uint32_t x[L::kFoldLimbs] = {0u, 0u, 0u, 0u, 1u};
  tail<B, true>(x, m, m.fold[0]);
  const uint32_t y[L::kFoldLimbs] = {0u, m.fold[0][0], m.fold[0][1], m.fold[0][2], 0u};
  tail<B, true>(y, m, m.fold[1]);
  return m;
}

// a = r^2 for r < 2^72 (normalised limbs), as six words with a = sum of
// a[i] * 2^(24 i): a[0], a[3], a[4], a[5] are limbs, a[1] < 3 * 2^24 and
// a[2] < 5 * 2^24 columns whose carries move 1 need not see.
TRIFEX_HD void square(const uint32_t (&r)[3], uint32_t (&a)[6]) {
  uint32_t l00, h00, l11, h11, l22, h22, l01, h01, l02, h02, l12, h12;
  mul24(r[0], r[0], l00, h00);
  mul24(r[1], r[1], l11, h11);
  mul24(r[2], r[2], l22, h22);
  mul24(r[0], r[1], l01, h01);
  mul24(r[0], r[2], l02, h02);
  mul24(r[1], r[2], l12, h12);

  uint32_t c[6];
  c[0] = l00;
  c[1] = h00 + 2 * l01;
  c[2] = 2 * (h01 + l02) + l11;
  c[3] = 2 * (h02 + l12) + h11;
  c[4] = 2 * h12 + l22;
  c[5] = h22;
  a[0] = c[0];
  a[1] = c[1];
  a[2] = c[2];
  TRIFEX_UNROLL
  for (int i = 3; i < 5; ++i) {
    c[i + 1] += c[i] >> 24;
    a[i] = c[i] & kMask;
  }
  // The carries of columns 0..2 only add to the limbs above, so this is at
  // most floor(r^2 / 2^120) < 2^24.
  a[5] = c[5];
}

// The exact residue modulo q of r < 2 q' (q' = q * 2^s, r < 2^72):
// (r * 2^s mod q') / 2^s.
template <int B>
TRIFEX_HD int72 residue(const uint32_t (&r)[3], const modulus72<B>& m) {
  uint32_t y[3];
  if (m.shift == 0) {
    cond_sub(r, m.q, y);
    return int72{y[0], y[1], y[2]};
  }
  uint64_t w[3];
  shl_wide(r, m.shift, w);  // r * 2^s < 2^(72 + B) <= 2^143
  uint32_t a[6];
  unpack_limbs(w, a);
  reduce<B, true>(a, m, 0u, y);
  shr_limbs(y, m.shift);
  return int72{y[0], y[1], y[2]};
}

// 2^exponent mod q for L candidates with q' normalised to [2^B, 2^(B+1)).
// The lanes share the exponent's bits, nothing else: one loop runs their
// independent chains side by side (L > 1 only on the host device, see
// TRIFEX_LANES); each lane computes exactly what it computes alone.
template <int B, int L, typename Reciprocal>
TRIFEX_HD void pow2_mod72_at(uint32_t exponent, const int72 (&q)[L], int shiftcount, const int144& b_preinit,
                             Reciprocal reciprocal, int72 (&out)[L]) {
  constexpr bool kFull = !layout72<B>::kPartial;
  modulus72<B> m[L];
  uint32_t r[L][3];
  TRIFEX_UNROLL
  for (int l = 0; l < L; ++l) {
    m[l] = make_modulus<B>(q[l], reciprocal);
    const uint32_t a[6] = {b_preinit.d0, b_preinit.d1, b_preinit.d2, b_preinit.d3, b_preinit.d4, b_preinit.d5};
    reduce<B, kFull>(a, m[l], 0u, r[l]);
  }
  for (int i = shiftcount - 1; i >= 0; --i) {
    const uint32_t dbl = (exponent >> i) & 1u;
    TRIFEX_UNROLL
    for (int l = 0; l < L; ++l) {
      uint32_t a[6];
      square(r[l], a);
      reduce<B, kFull>(a, m[l], dbl, r[l]);
    }
  }
  TRIFEX_UNROLL
  for (int l = 0; l < L; ++l) out[l] = residue(r[l], m[l]);
}

// 2^exponent mod q[l] for L candidates, given b_preinit =
// 2^(exponent >> shiftcount). Every q < 2^71 takes B = 70 (no conditional
// subtraction in the loop), larger q B = 71; a launch's candidates share
// their magnitude, so nearly all threads of a warp (and all lanes of a host
// thread) take the same path. Lanes that disagree run one by one.
template <int L, typename Reciprocal = qe::fast_reciprocal>
TRIFEX_HD void pow2_mod72_lanes(uint32_t exponent, const int72 (&q)[L], int shiftcount, const int144& b_preinit,
                                int72 (&out)[L], Reciprocal reciprocal = {}) {
  const auto is_low = [](const int72& x) { return x.d2 < (1u << 23); };
  if constexpr (L > 1) {
    int low = 0;
    TRIFEX_UNROLL
    for (int l = 0; l < L; ++l) low += is_low(q[l]) ? 1 : 0;
    if (low != 0 && low != L) {
      TRIFEX_UNROLL
      for (int l = 0; l < L; ++l) {
        const int72 one[1] = {q[l]};
        int72 r[1];
        pow2_mod72_lanes<1>(exponent, one, shiftcount, b_preinit, r, reciprocal);
        out[l] = r[0];
      }
      return;
    }
  }
  if (is_low(q[0])) {
    pow2_mod72_at<70>(exponent, q, shiftcount, b_preinit, reciprocal, out);
  } else {
    pow2_mod72_at<71>(exponent, q, shiftcount, b_preinit, reciprocal, out);
  }
}

// 2^exponent mod q for one candidate.
template <typename Reciprocal = qe::fast_reciprocal>
TRIFEX_HD int72 pow2_mod72(uint32_t exponent, const int72& q, int shiftcount, const int144& b_preinit,
                           Reciprocal reciprocal = {}) {
  const int72 one[1] = {q};
  int72 r[1];
  pow2_mod72_lanes<1>(exponent, one, shiftcount, b_preinit, r, reciprocal);
  return r[0];
}

// q = 2 * k * exponent + 1 mod 2^72 with k = k_base + k_offset * NUM_CLASSES,
// all in limbs (k_base as int72, its top word up to 16 bits).
TRIFEX_HD int72 candidate72(uint32_t exponent, const int72& k_base, uint32_t k_offset) {
  // k_offset * NUM_CLASSES < 2^45: the low 24 bits of the offset give two
  // limbs, its top 8 bits (times NUM_CLASSES < 2^13) a part of the second.
  const uint32_t off_lo = k_offset & kMask;
  const uint32_t off_hi = k_offset >> 24;
  const uint32_t nc = static_cast<uint32_t>(NUM_CLASSES);
  uint32_t lo, hi;
  mul24(off_lo, nc, lo, hi);
  uint32_t k0 = k_base.d0 + lo;
  uint32_t k1 = k_base.d1 + hi + off_hi * nc;
  uint32_t k2 = k_base.d2;
  k1 += k0 >> 24;
  k0 &= kMask;
  k2 += k1 >> 24;
  k1 &= kMask;

  // 2 * exponent in two limbs: e0 < 2^24, e1 < 2^9.
  const uint32_t e0 = (exponent << 1) & kMask;
  const uint32_t e1 = exponent >> 23;
  // Columns of k * 2 * exponent + 1 below 2^72.
  uint32_t l00, h00, l10, h10, l01, h01;
  mul24(e0, k0, l00, h00);
  mul24(e0, k1, l10, h10);
  mul24(k0, e1, l01, h01);
  uint32_t c0 = l00 + 1u;
  uint32_t c1 = h00 + l10 + l01;
  uint32_t c2 = h10 + mul_lo(k2, e0) + h01 + mul_lo(k1, e1);
  c1 += c0 >> 24;
  c2 += c1 >> 24;
  return int72{c0 & kMask, c1 & kMask, c2 & kMask};
}

// The arithmetic of trifex_71 as the kernel shell (factor_kernel_shell.cuh)
// takes it.
struct arithmetic {
  using number = int72;
  using preinit = int144;
  static constexpr int word_bits = 24;

  static TRIFEX_HD int72 candidate(uint32_t exponent, const int72& k_base, uint32_t offset) {
    return candidate72(exponent, k_base, offset);
  }
  template <int L>
  static TRIFEX_HD void pow2_mod(uint32_t exponent, const int72 (&q)[L], int shiftcount, const int144& b_preinit,
                                 int72 (&r)[L]) {
    pow2_mod72_lanes<L>(exponent, q, shiftcount, b_preinit, r);
  }
  static TRIFEX_HD bool is_one(const int72& r) { return ((r.d0 ^ 1u) | r.d1 | r.d2) == 0u; }
};

}  // namespace trifex::tf72
