// Montgomery arithmetic in 64-bit words for the host's factor test, shared by
// the portable path and the SIMD paths (which interleave scalar candidates
// with their vector lanes).
//
// Instead of 2^p the loop computes 2^-p: the Montgomery form of 2^-T is the
// plain number 2^(W-T) for R = 2^W, so the start needs no division and no
// reciprocal; each further exponent bit is a squaring (REDC(x^2) is the form
// of the square) and, for a 1-bit, a halving modulo q (the form of x / 2).
// 2^-p == 1 (mod q) exactly when 2^p == 1 (mod q).
#pragma once

#include <cstdint>

namespace trifex::host_native {

using u64 = uint64_t;
using u128 = unsigned __int128;

#define TRIFEX_NATIVE_INLINE inline __attribute__((always_inline))
// Loops over the interleaved candidates of a group must be unrolled, or their
// state lives in memory instead of registers.
#if defined(__clang__)
#define TRIFEX_NATIVE_UNROLL _Pragma("unroll")
#else
#define TRIFEX_NATIVE_UNROLL _Pragma("GCC unroll 16")
#endif

// The exponent split into its leading bits T and the `steps` bits below them.
// T is the largest prefix of the exponent not above 64, so T >= 32 whenever
// steps > 0; every path starts from 2^(W-T) and relies on that bound.
struct exponent_plan {
  uint32_t exponent;
  unsigned start;
  int steps;
};

TRIFEX_NATIVE_INLINE exponent_plan make_plan(uint32_t exponent) {
  int steps = 0;
  while ((exponent >> steps) > 64) ++steps;
  return {exponent, exponent >> steps, steps};
}

TRIFEX_NATIVE_INLINE bool plan_bit(const exponent_plan& plan, int step) {
  return (plan.exponent >> step) & 1;
}

// q^-1 mod 2^64 for odd q: 3q xor 2 is right to 5 bits, and each Newton step
// doubles that.
TRIFEX_NATIVE_INLINE u64 inverse_mod_2_64(u64 q) {
  u64 x = (3 * q) ^ 2;
  for (int i = 0; i < 4; ++i) x *= 2 - q * x;
  return x;
}

// ---- one word: q < 2^64, R = 2^64, values fully reduced (x < q) ----------
//
// REDC(t) = (t - m q) / R with m = t q^-1 mod R: the low words cancel exactly,
// and for t < R q the result lies in (-q, q), so one conditional addition of q
// reduces it fully. This holds for every q < 2^64 (no spare bits needed).
struct one_word_modulus {
  u64 q;
  u64 qinv;  // q^-1 mod 2^64
  u64 half;  // (q + 1) / 2
};

TRIFEX_NATIVE_INLINE one_word_modulus make_one_word(u64 q) { return {q, inverse_mod_2_64(q), (q >> 1) + 1}; }

// The start 2^(64-T), T in [32, 64]: below 2^32, so x^2 < R q for every q > 1.
TRIFEX_NATIVE_INLINE u64 one_word_start(const exponent_plan& plan) { return u64{1} << (64 - plan.start); }

TRIFEX_NATIVE_INLINE u64 one_word_square(u64 x, const one_word_modulus& m) {
  const u128 t = static_cast<u128>(x) * x;
  const u64 lo = static_cast<u64>(t);
  const u64 hi = static_cast<u64>(t >> 64);
  const u64 mq = static_cast<u64>((static_cast<u128>(lo * m.qinv) * m.q) >> 64);
  const u64 r = hi - mq;
  return hi < mq ? r + m.q : r;
}

// x / 2 mod q for x < q: (x + q) / 2 = (x - 1) / 2 + (q + 1) / 2 for odd x,
// without the carry x + q could produce.
TRIFEX_NATIVE_INLINE u64 one_word_halve(u64 x, const one_word_modulus& m) {
  return (x >> 1) + (m.half & (u64{0} - (x & 1)));
}

// REDC(x) for x < R is -hi(m q) mod q with hi(m q) < q: it is 1 exactly when
// hi(m q) = q - 1. Meaningless for q = 1, which callers exclude.
TRIFEX_NATIVE_INLINE bool one_word_is_one(u64 x, const one_word_modulus& m) {
  const u64 mq = static_cast<u64>((static_cast<u128>(x * m.qinv) * m.q) >> 64);
  return mq == m.q - 1;
}

// ---- two words: q < 2^126, R = 2^128, values below 2 q (lazy) ------------
//
// REDC(t) = (t + m q) / R with m = -t q^-1 mod R, one word of m at a time.
// For t < 4 q^2 the result is below 4 q^2 / R + q < 2 q since 4 q < R, so
// squares of values below 2 q stay below 2 q without any subtraction.
struct two_word_modulus {
  u128 q;
  u64 q0, q1;
  u64 nqinv;  // -q^-1 mod 2^64
};

TRIFEX_NATIVE_INLINE two_word_modulus make_two_word(u128 q) {
  const u64 q0 = static_cast<u64>(q);
  return {q, q0, static_cast<u64>(q >> 64), 0 - inverse_mod_2_64(q0)};
}

// The start 2^(128-T), T in [32, 64]: x^2 < R q needs q > 2^(128-2T), true for
// every q > 2^64 (the only q this form is used for). With no steps (exponent
// <= 64) it only meets two_word_is_one, which takes any x < R.
TRIFEX_NATIVE_INLINE u128 two_word_start(const exponent_plan& plan) { return u128{1} << (128 - plan.start); }

TRIFEX_NATIVE_INLINE u64 lo(u128 x) { return static_cast<u64>(x); }
TRIFEX_NATIVE_INLINE u64 hi(u128 x) { return static_cast<u64>(x >> 64); }
TRIFEX_NATIVE_INLINE u128 mul(u64 a, u64 b) { return static_cast<u128>(a) * b; }

// A sum of 64-bit terms in two words. gcc spills 128-bit sums of widened
// 64-bit terms to the stack; explicit carries keep them in add/adc pairs.
struct column {
  u64 lo = 0, hi = 0;
  TRIFEX_NATIVE_INLINE void add(u64 v) { hi += __builtin_add_overflow(lo, v, &lo); }
  // Moves on to the next column: the carry becomes its first term.
  TRIFEX_NATIVE_INLINE u64 next() {
    const u64 out = lo;
    lo = hi;
    hi = 0;
    return out;
  }
};

// REDC of t = t0 + column1 2^64 + column2 2^128 + t3 2^192, one word of m at
// a time: m_i = t_i (-q^-1) mod 2^64 of the column as it stands; t_i +
// lo(m_i q0) is 0 mod 2^64 and carries exactly when t_i != 0.
TRIFEX_NATIVE_INLINE u128 two_word_redc(u64 t0, column acc, u64 column2_lo, u64 column2_hi, u64 t3,
                                        const two_word_modulus& m) {
  const u64 m0 = t0 * m.nqinv;
  const u128 p0 = mul(m0, m.q0);
  const u128 r0 = mul(m0, m.q1);
  acc.add(hi(p0));
  acc.add(lo(r0));
  acc.add(static_cast<u64>(t0 != 0));
  const u64 t1 = acc.next();
  const u64 m1 = t1 * m.nqinv;
  const u128 p1 = mul(m1, m.q0);
  const u128 r1 = mul(m1, m.q1);
  acc.add(column2_lo);
  acc.add(column2_hi);
  acc.add(hi(r0));
  acc.add(hi(p1));
  acc.add(lo(r1));
  acc.add(static_cast<u64>(t1 != 0));
  const u64 w0 = acc.next();
  return (static_cast<u128>(acc.lo + t3 + hi(r1)) << 64) | w0;
}

TRIFEX_NATIVE_INLINE u128 two_word_square(u128 x, const two_word_modulus& m) {
  const u64 x0 = lo(x);
  const u64 x1 = hi(x);  // below 2^63, as x < 2 q < 2^127
  const u128 a = mul(x0, x0);
  const u128 b = mul(x0, x1 << 1);
  const u128 c = mul(x1, x1);
  column acc;
  acc.add(hi(a));
  acc.add(lo(b));
  return two_word_redc(lo(a), acc, hi(b), lo(c), hi(c), m);
}

TRIFEX_NATIVE_INLINE u128 two_word_halve(u128 x, const two_word_modulus& m) {
  return (x + (m.q & (u128{0} - (x & 1)))) >> 1;
}

// REDC(x) for x < R is below q + 1, so it is 1 exactly when 2^-p == 1 mod q.
TRIFEX_NATIVE_INLINE bool two_word_is_one(u128 x, const two_word_modulus& m) {
  column acc;
  acc.add(hi(x));
  return two_word_redc(lo(x), acc, 0, 0, 0, m) == 1;
}

// ---- groups of independent candidates -------------------------------------

template <int K>
inline void one_word_group(const exponent_plan& plan, const u64* q, bool* verdict) {
  one_word_modulus m[K];
  u64 x[K];
  TRIFEX_NATIVE_UNROLL
  for (int k = 0; k < K; ++k) {
    m[k] = make_one_word(q[k]);
    x[k] = one_word_start(plan);
  }
  for (int step = plan.steps - 1; step >= 0; --step) {
    TRIFEX_NATIVE_UNROLL
    for (int k = 0; k < K; ++k) x[k] = one_word_square(x[k], m[k]);
    if (plan_bit(plan, step)) {
      TRIFEX_NATIVE_UNROLL
      for (int k = 0; k < K; ++k) x[k] = one_word_halve(x[k], m[k]);
    }
  }
  TRIFEX_NATIVE_UNROLL
  for (int k = 0; k < K; ++k) verdict[k] = one_word_is_one(x[k], m[k]);
}

template <int K>
inline void two_word_group(const exponent_plan& plan, const u128* q, bool* verdict) {
  two_word_modulus m[K];
  u128 x[K];
  TRIFEX_NATIVE_UNROLL
  for (int k = 0; k < K; ++k) {
    m[k] = make_two_word(q[k]);
    x[k] = two_word_start(plan);
  }
  for (int step = plan.steps - 1; step >= 0; --step) {
    TRIFEX_NATIVE_UNROLL
    for (int k = 0; k < K; ++k) x[k] = two_word_square(x[k], m[k]);
    if (plan_bit(plan, step)) {
      TRIFEX_NATIVE_UNROLL
      for (int k = 0; k < K; ++k) x[k] = two_word_halve(x[k], m[k]);
    }
  }
  TRIFEX_NATIVE_UNROLL
  for (int k = 0; k < K; ++k) verdict[k] = two_word_is_one(x[k], m[k]);
}

}  // namespace trifex::host_native
