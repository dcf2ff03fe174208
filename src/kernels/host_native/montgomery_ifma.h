// Montgomery arithmetic in 52-bit limbs on eight lanes, written once against
// a lane type (ifma_lanes.h): the arithmetic of the AVX-512 IFMA path
// (find_divisors_avx512.cpp), and through model_lanes the same steps on any
// CPU for the oracle tests.
//
// Three forms, by the size of q:
//   one_limb  q < 2^48          R = 2^52,  x in one limb
//   narrow    2^48 <= q < 2^76  R = 2^104, x = x0 + x1 2^52 with x1 < 2^26
//   wide      2^76 <= q < 2^100 R = 2^104, x = x0 + x1 2^52 with x1 < 2^50
// Those are the ranges a batch is sorted by; the two-limb forms hold for
// every q above 2^40 too (the start bound below), so a batch across 2^48 or
// 2^76 can run whole in the wider form. A limb x0 is always below 2^52 when
// a step reads it (IFMA reads 52 bits).
//
// REDC(t) = (t + m q) / R with m = -t q^-1 mod R, one limb of m at a time:
// m_i = lo52(c_i n) with n = -q^-1 mod 2^52 and c_i the column as it stands.
// Then c_i + lo52(m_i q0) == 0 (mod 2^52), so that product is never formed:
// with c_i = h 2^52 + l (l < 2^52) the column's carry is h + (l != 0).
// Since m < R, REDC(t) < t / R + q.
//
// Lazy bound: values x < 4 q between steps. The square of x < 4 q is
// t < 16 q^2, and REDC(t) < 16 q^2 / R + q <= 2 q exactly when 16 q <= R,
// i.e. q < 2^48 (one limb) and q < 2^100 (two limbs) as above. A doubling
// takes the square's result below 2 q to below 4 q, so no step ever
// subtracts q. The narrow form's x < 4 q < 2^78 has x1 < 2^26, so x1^2 < 2^52
// and hi52(x1^2) = 0: that product is dropped (13 instead of 14 IFMA).
//
// 2^-p without halvings. Write p = T 2^s + L with L < 2^s (T the leading bits).
// For L = 0 start from the form of 2^-T, for L != 0 from that of 2^-(T+1),
// and walk the s bits of D = 2^s - L (0 < D < 2^s; D = 0 for L = 0) from the
// top: square, and double after a 1-bit. After the walk x is the form of
// 2^(-(T+1) 2^s + D) = 2^(-T 2^s - 2^s + 2^s - L) = 2^-p (for L = 0 it is
// (2^-T)^(2^s) = 2^-p directly). The form of 2^-e is 2^(W-e) for R = 2^W,
// a plain power of two when e <= W: the one-limb form caps T at 51 (start
// exponent <= 52), the two-limb forms at 64 (<= 65). When s > 0, T exceeds
// half its cap (the next longer prefix is above it): T >= 26 resp. 32, so the
// start is at most 2^26 resp. 2^72. Its square is below q R for every q >= 2
// resp. q > 2^40 (kIfmaTwoLimbsMin), so the first REDC gives less than 2 q
// too (and 2^72 < 2^78: the narrow x1 < 2^26 holds). With s = 0 the start
// only meets the final check.
// The test stays 2^-p == 1 (mod q), which holds exactly when 2^p == 1.
//
// Final check: REDC(x) for any x < R (x < 4 q included) is below 1 + q and
// congruent to x / R, the plain 2^-p; for q > 1 it is 1 exactly when
// 2^-p == 1 (mod q).
//
// Column bounds (64-bit lanes): in a two-limb square a product of limbs is
// below 2^104, so each lo52/hi52 term is below 2^52. Column 1, biased by
// 2^52 - 1 (ifma_column1_start), takes four terms, the bias and column 0's
// carry: below 5 * 2^52. Column 2 takes five terms and column 1's carry
// (below 5): below 2^55, doubled below 2^56. Column 3 is below 2^49.
#pragma once

#include <cstdint>

#include "kernels/host_native/ifma_lanes.h"
#include "kernels/host_native/montgomery_scalar.h"

// The steps take and return AVX-512 vectors without being compiled for
// AVX-512 themselves; they are only ever inlined into the entry points that
// are (ifma_lanes.h), so the note on the ABI of such calls does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace trifex::host_native {

enum class ifma_form { one_limb, narrow, wide };

constexpr u128 kIfmaNarrowMin = u128{1} << 48;
// The two-limb forms hold for every q above this (the start's bound).
constexpr u128 kIfmaTwoLimbsMin = u128{1} << 40;
constexpr u128 kIfmaWideMin = u128{1} << 76;
constexpr u128 kIfmaWideEnd = u128{1} << 100;

// The form of an odd q > 1; q >= kIfmaWideEnd has none.
TRIFEX_NATIVE_INLINE ifma_form ifma_form_of(u128 q) {
  return q < kIfmaNarrowMin ? ifma_form::one_limb : q < kIfmaWideMin ? ifma_form::narrow : ifma_form::wide;
}

constexpr int ifma_limbs(ifma_form form) { return form == ifma_form::one_limb ? 1 : 2; }
constexpr int ifma_word_bits(ifma_form form) { return form == ifma_form::one_limb ? 52 : 104; }
// The largest leading part T of the exponent a form starts from.
constexpr unsigned ifma_max_leading(ifma_form form) { return form == ifma_form::one_limb ? 51 : 64; }

// The walk: start from the form of 2^-start, then `steps` squarings, each
// followed by a doubling where the bit of `digits` is set (highest first).
struct ifma_plan {
  unsigned start;
  int steps;
  uint32_t digits;
};

TRIFEX_NATIVE_INLINE ifma_plan make_ifma_plan(uint32_t exponent, unsigned max_leading) {
  int s = 0;
  while ((exponent >> s) > max_leading) ++s;
  const uint32_t leading = exponent >> s;
  const uint32_t low = s == 0 ? 0 : exponent & ((uint32_t{1} << s) - 1);
  if (low == 0) return {leading, s, 0};
  return {leading + 1, s, (uint32_t{1} << s) - low};
}

// One vector of eight moduli: limbs q0 (low 52 bits) and q1 (the rest; zero
// for one limb) and n = -q^-1 mod 2^52 (only its low 52 bits are meaningful).
template <class L>
struct ifma_modulus {
  typename L::vec q0, q1, n;
};

// A value of eight lanes: limbs x0 and x1 (x1 unused for one limb).
template <class L>
struct ifma_value {
  typename L::vec x0, x1;
};

// n = -q0^-1 mod 2^52: 3 q0 xor 2 is right to 5 bits, and each Newton step
// y (2 - q0 y) doubles that (5, 10, 20, 40, 80). 2 - q0 y is formed in 64
// bits; the next madd52lo reads its low 52 bits, which is all it needs.
template <class L>
TRIFEX_NATIVE_INLINE void ifma_inverse(ifma_modulus<L>& m) {
  using vec = typename L::vec;
  const vec zero = L::set1(0);
  const vec two = L::set1(2);
  vec y = L::xor_(L::add(m.q0, L::add(m.q0, m.q0)), two);
  for (int i = 0; i < 4; ++i) y = L::madd52lo(zero, y, L::sub(two, L::madd52lo(zero, m.q0, y)));
  m.n = L::sub(zero, y);
}

// Limbs of eight q (each of the form's range) and their inverse.
template <class L>
TRIFEX_NATIVE_INLINE void make_ifma_modulus(const u128* q, ifma_modulus<L>& m) {
  typename L::vec lo, hi;
  L::load_words(q, lo, hi);
  m.q0 = L::and_(lo, L::set1(kIfmaLimbMask));
  m.q1 = L::or_(L::template srli<kIfmaLimbBits>(lo), L::template slli<64 - kIfmaLimbBits>(hi));
  ifma_inverse(m);
}

// Limbs of the eight q = first + step offsets[i] and their inverse, for
// step < 2^52, first < 2^116 and q below 2^104: with offsets below 2^32 the
// product's halves are madd52lo/hi of step and the offset, and the low
// limb's sum (below 2^53) carries at most one into the high limb.
template <class L>
TRIFEX_NATIVE_INLINE void make_ifma_line_modulus(u128 first, u64 step, const uint32_t* offsets, ifma_modulus<L>& m) {
  const typename L::vec offset = L::load_u32(offsets);
  const typename L::vec steps = L::set1(step);
  const typename L::vec low = L::madd52lo(L::set1(static_cast<u64>(first) & kIfmaLimbMask), steps, offset);
  m.q0 = L::and_(low, L::set1(kIfmaLimbMask));
  m.q1 = L::add(L::madd52hi(L::set1(static_cast<u64>(first >> kIfmaLimbBits)), steps, offset),
                L::template srli<kIfmaLimbBits>(low));
  ifma_inverse(m);
}

// The q of a batch as a group reads them: an array of q, or the offsets of
// a candidate line (q = first + step offset). at points to the group's
// first; from(p) is the same batch read from p (a padded copy).
struct ifma_q_array {
  using element = u128;
  const u128* at;
  ifma_q_array from(const element* p) const { return {p}; }
  template <class L>
  TRIFEX_NATIVE_INLINE void modulus(int i, ifma_modulus<L>& m) const {
    make_ifma_modulus<L>(at + i, m);
  }
};

struct ifma_line_offsets {
  using element = uint32_t;
  u128 first;
  u64 step;
  const uint32_t* at;
  ifma_line_offsets from(const element* p) const { return {first, step, p}; }
  template <class L>
  TRIFEX_NATIVE_INLINE void modulus(int i, ifma_modulus<L>& m) const {
    make_ifma_line_modulus<L>(first, step, at + i, m);
  }
};

// The form of 2^-plan.start: the plain number 2^(W - start).
template <class L, ifma_form Form>
TRIFEX_NATIVE_INLINE void ifma_start(const ifma_plan& plan, ifma_value<L>& x) {
  const unsigned bit = static_cast<unsigned>(ifma_word_bits(Form)) - plan.start;
  x.x0 = L::set1(bit < kIfmaLimbBits ? u64{1} << bit : 0);
  x.x1 = L::set1(bit >= kIfmaLimbBits ? u64{1} << (bit - kIfmaLimbBits) : 0);
}

// Column 1 of a two-limb REDC is kept biased by M = 2^52 - 1: it starts from
// M plus the carry of column 0, blend(c0 != 0, M, M + 1). Then the carry out
// of column 1 is just the biased column >> 52, since with c1 = h 2^52 + l,
// (c1 + M) >> 52 = h + (l != 0); and m1 = lo52(c1 n) = lo52((c1 + M + 1) n)
// (M == -1 mod 2^52) is madd52lo(n, c1 + M, n) in its low 52 bits, all
// that the products read of it.
template <class L>
TRIFEX_NATIVE_INLINE void ifma_column1_start(const typename L::vec& c0, typename L::vec& c1) {
  c1 = L::blend(L::test(c0, c0), L::set1(kIfmaLimbMask), L::set1(kIfmaLimbMask + 1));
}

// Two-limb REDC of the columns c0 (below 2^52, exactly the column), c1
// (biased as above) and c2: on return c2 is the result's column 2 and m1 the
// second limb of m; column 3, hi52(m1 q1) plus what the caller has for it,
// is left to the caller (ifma_square, ifma_is_one).
template <class L>
TRIFEX_NATIVE_INLINE void ifma_redc2(const typename L::vec& c0, typename L::vec& c1, typename L::vec& c2,
                                     typename L::vec& m1, const ifma_modulus<L>& m) {
  const typename L::vec m0 = L::madd52lo(L::set1(0), c0, m.n);
  c1 = L::madd52hi(c1, m0, m.q0);
  c1 = L::madd52lo(c1, m0, m.q1);
  c2 = L::madd52hi(c2, m0, m.q1);
  m1 = L::madd52lo(m.n, c1, m.n);
  c2 = L::add(c2, L::template srli<kIfmaLimbBits>(c1));
  c2 = L::madd52hi(c2, m1, m.q0);
  c2 = L::madd52lo(c2, m1, m.q1);
}

// x[v] <- REDC(x[v]^2) for V vectors at once, doubled when Double: for
// x < 4 q the result is below 2 q, doubled below 4 q. The two-limb result
// c2 + c3 2^52 leaves with its limbs normalised (x0 below 2^52), doubled by
// shifting c2 one bit less. The REDC is ifma_redc2's, stage by stage over
// the vectors: one vector's square is a chain of about ten dependent IFMA,
// and the core finds independent work close by only when the vectors'
// stages alternate in the instruction stream.
template <class L, ifma_form Form, bool Double, int V>
TRIFEX_NATIVE_INLINE void ifma_square(ifma_value<L>* x, const ifma_modulus<L>* m) {
  using vec = typename L::vec;
  const vec zero = L::set1(0);
  const vec one = L::set1(1);
  vec c0[V], c1[V], mi[V];
  if constexpr (Form == ifma_form::one_limb) {
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) {
      c0[v] = L::madd52lo(zero, x[v].x0, x[v].x0);
      c1[v] = L::madd52hi(zero, x[v].x0, x[v].x0);
    }
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) {
      mi[v] = L::madd52lo(zero, c0[v], m[v].n);
      c1[v] = L::mask_add(c1[v], L::test(c0[v], c0[v]), c1[v], one);
    }
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) {
      x[v].x0 = L::madd52hi(c1[v], mi[v], m[v].q0);
      if constexpr (Double) x[v].x0 = L::add(x[v].x0, x[v].x0);
    }
  } else {
    // x^2 = x0^2 + x0 (2 x1) 2^52 + x1^2 2^104, 2 x1 < 2^51.
    const vec bias = L::set1(kIfmaLimbMask);
    vec c2[V], c3[V];
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) {
      const vec twice1 = L::add(x[v].x1, x[v].x1);
      c0[v] = L::madd52lo(zero, x[v].x0, x[v].x0);
      c1[v] = L::madd52lo(L::madd52hi(bias, x[v].x0, x[v].x0), x[v].x0, twice1);
      c2[v] = L::madd52lo(L::madd52hi(zero, x[v].x0, twice1), x[v].x1, x[v].x1);
      if constexpr (Form == ifma_form::wide) c3[v] = L::madd52hi(zero, x[v].x1, x[v].x1);
    }
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) {
      mi[v] = L::madd52lo(zero, c0[v], m[v].n);
      c1[v] = L::mask_add(c1[v], L::test(c0[v], c0[v]), c1[v], one);
    }
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) {
      c1[v] = L::madd52hi(c1[v], mi[v], m[v].q0);
      c2[v] = L::madd52hi(c2[v], mi[v], m[v].q1);
    }
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) c1[v] = L::madd52lo(c1[v], mi[v], m[v].q1);
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) {
      mi[v] = L::madd52lo(m[v].n, c1[v], m[v].n);
      c2[v] = L::add(c2[v], L::template srli<kIfmaLimbBits>(c1[v]));
    }
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) {
      c2[v] = L::madd52hi(c2[v], mi[v], m[v].q0);
      if constexpr (Form == ifma_form::wide) {
        c3[v] = L::madd52hi(c3[v], mi[v], m[v].q1);
      } else {
        c3[v] = L::madd52hi(zero, mi[v], m[v].q1);
      }
    }
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) c2[v] = L::madd52lo(c2[v], mi[v], m[v].q1);
    const vec mask = L::set1(kIfmaLimbMask);
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) {
      if constexpr (Double) {
        x[v].x0 = L::and_(L::add(c2[v], c2[v]), mask);
        x[v].x1 = L::add(L::add(c3[v], c3[v]), L::template srli<kIfmaLimbBits - 1>(c2[v]));
      } else {
        x[v].x0 = L::and_(c2[v], mask);
        x[v].x1 = L::add(c3[v], L::template srli<kIfmaLimbBits>(c2[v]));
      }
    }
  }
}

// Lanes (bits of the result) whose REDC(x) is 1, i.e. where x is the form
// of 1: for x the form of 2^-p, where q divides 2^p - 1.
template <class L, ifma_form Form>
TRIFEX_NATIVE_INLINE typename L::mask ifma_is_one(const ifma_value<L>& x, const ifma_modulus<L>& m) {
  using vec = typename L::vec;
  const vec zero = L::set1(0);
  const vec one = L::set1(1);
  if constexpr (Form == ifma_form::one_limb) {
    const vec m0 = L::madd52lo(zero, x.x0, m.n);
    const vec r = L::madd52hi(L::mask_add(zero, L::test(x.x0, x.x0), zero, one), m0, m.q0);
    return L::cmpeq(r, one);
  } else {
    vec c1, c2 = zero, m1;
    ifma_column1_start<L>(x.x0, c1);
    c1 = L::add(c1, x.x1);
    ifma_redc2<L>(x.x0, c1, c2, m1, m);
    const vec c3 = L::madd52hi(zero, m1, m.q1);
    return L::cmpeq(c2, one) & L::cmpeq(c3, zero);
  }
}

// V vectors of eight q of one form (ifma_q_array or ifma_line_offsets)
// through the whole walk: all inverses, then the loop, then all final
// checks. verdict[i] = 1 where the i-th q divides 2^p - 1.
template <class L, ifma_form Form, int V, class Candidates>
TRIFEX_NATIVE_INLINE void ifma_group(const ifma_plan& plan, const Candidates& q, uint8_t* verdict) {
  ifma_modulus<L> m[V];
  ifma_value<L> x[V];
  TRIFEX_NATIVE_UNROLL
  for (int v = 0; v < V; ++v) q.template modulus<L>(kIfmaLanes * v, m[v]);
  TRIFEX_NATIVE_UNROLL
  for (int v = 0; v < V; ++v) ifma_start<L, Form>(plan, x[v]);
  for (int step = plan.steps - 1; step >= 0; --step) {
    if ((plan.digits >> step) & 1) {
      ifma_square<L, Form, true, V>(x, m);
    } else {
      ifma_square<L, Form, false, V>(x, m);
    }
  }
  TRIFEX_NATIVE_UNROLL
  for (int v = 0; v < V; ++v) {
    L::store_bytes(verdict + kIfmaLanes * v, ifma_is_one<L, Form>(x[v], m[v]));
  }
}

}  // namespace trifex::host_native

#pragma GCC diagnostic pop
