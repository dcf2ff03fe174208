// Per-candidate arithmetic of the barrett kernels (trifex_barrett76 ... 92):
// 2^exponent mod q on 32-bit limbs with Barrett reduction.
//
// One arithmetic serves all six kernels; the kernel's bit level only picks how
// much of the quotient product is computed and whether a conditional
// subtraction follows each step (variant<BITS> below). The device-sieve
// kernels reuse it unchanged: nothing here depends on where k comes from.
//
// Working modulus. The reduction runs modulo m = q * 2^j, j = max(0, 66 - n)
// with n the bit length of q, so m has N = max(n, 66) bits. A residue modulo m
// is also one modulo q, and the last step turns it into the residue modulo q
// (residue_mod_q()). Let a = N - 1, so m = 2^a (1 + t) with 0 < t < 1 (m is not a
// power of two for odd q > 1), and let
//     u = floor(2^(a+96) / m),   2^95 <= u < 2^96   (three words).
// u comes from a long division with single-precision quotient digits and
// exact integer correction (reciprocal()).
//
// One step. A value x (the square of the residue r, or b_preinit) and a bit
// b in {0, 1} give r' = x * 2^b - g * m with
//     h = floor(x * 2^b / 2^a)     (three words: bits a-b .. a-b+95 of x),
//     g = floor(h * u / 2^96) - e  (top three words of the product),
// e >= 0 being what the variant leaves out of the product. Because
// h * u / 2^96 <= x * 2^b / m, g never exceeds the true quotient, so r' >= 0,
// and r' is computed modulo 2^96 (x * 2^b and g * m only in their low words).
// On the other side
//     r' / m < 2^a / m + h / 2^96 + 1 + E = 1/(1+t) + f + 1 + E,
// with f = h / 2^96 and E the bound of the left-out part in units of 2^96:
//     exact      all of the product but the low half of h_lo * u_lo
//                (h_lo, u_lo the low two words):      E < 2^-32
//     high_words the 32-bit partial products at weights 2^96 and above, and
//                the high halves of those at 2^64:    E < 5 + 2^-32
// Each step also needs h < 2^96, i.e. x * 2^b < 2^(a+96).
//
// Proven ranges. With r < c m entering a step, x * 2^b < 2 c^2 m^2, so
// f < 2 c^2 (1+t)^2 2^(N-97) and h < 2^96 holds while c^2 (1+t)^2 <= 2^(96-N).
// The recursion c' = 1/(1+t) + 1 + E + 2 c^2 (1+t)^2 2^(N-97) (minus one per
// conditional subtraction, never below 1), started from the value after
// b_preinit, stays bounded and inside that limit for every t in (0, 1):
//     high_words, no subtraction   N <= 88, and N = 89 for t <= 0.47:
//                                  odd q < 2^88 + 2^86; r < 14.7 * 2^a
//     exact, one subtraction       N <= 93: odd q < 2^93;  r < 2 * 2^a
// (checked numerically over t in steps of 1/20000; the bound of r stays 8%
// inside the limit at N = 88, 30% at N = 93, and far inside for the smaller
// kernels). The kernels need q < 2^76 + 2^69 ... 2^88 + 2^69 and
// q < 2^92 + 2^69, including the last launch of a class that runs past
// k_max. The last step of every variant takes the exact quotient and three
// conditional subtractions (reduce_fully()), so the loop ends fully reduced.
// The start value b_preinit = 2^ln2b must satisfy ln2b <= N + 92 (so
// h <= 2^93 and f <= 1/8 in the first step): true for every b_preinit of a
// stage whose bit_min is at most the bit length of q, as
// ln2b < 2 * max(20, bit_min).
//
// Float estimates never decide a result: reciprocal() stays exact for digit
// estimates up to ten times worse than the worst case of __fdividef and the
// conversions, and all later arithmetic is exact integer arithmetic.
#pragma once

#include <cstdint>

#include "kernels/candidate96.cuh"
#include "kernels/int_ops.cuh"
#include "kernels/params.h"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex::barrett96 {

enum class quotient_kind { high_words, exact };

// Per kernel: the cheapest quotient that is exact over the kernel's range.
template <int BITS>
struct variant {
  static_assert(BITS == 76 || BITS == 77 || BITS == 79 || BITS == 87 || BITS == 88 || BITS == 92,
                "no barrett kernel for this bit level");
  static constexpr quotient_kind kind = BITS == 92 ? quotient_kind::exact : quotient_kind::high_words;
  static constexpr int corrections = BITS == 92 ? 1 : 0;
};

// A value of up to 192 bits in three 64-bit words, w0 least significant. The
// hot path keeps wide values in 64-bit words (on the device pairs of
// registers) and multiplies 32-bit limbs, so the host compiler need not split
// and join words after every product.
struct u192 {
  uint64_t w0, w1, w2;
};

TRIFEX_HD uint64_t join64(uint32_t hi, uint32_t lo) { return static_cast<uint64_t>(hi) << 32 | lo; }
TRIFEX_HD uint32_t low32(uint64_t x) { return static_cast<uint32_t>(x); }
TRIFEX_HD uint32_t high32(uint64_t x) { return static_cast<uint32_t>(x >> 32); }

// (hi:lo) >> s mod 2^64 and (hi:lo) << s >> 64, for 0 <= s < 64.
TRIFEX_HD uint64_t shift_right128(uint64_t hi, uint64_t lo, int s) { return (lo >> s) | ((hi << 1) << (63 - s)); }
TRIFEX_HD uint64_t shift_left128(uint64_t hi, uint64_t lo, int s) { return (hi << s) | ((lo >> 1) >> (63 - s)); }

// x << s mod 2^96, for 0 <= s < 96.
TRIFEX_HD int96 shift_left96(const int96& x, int s) {
  const uint64_t lo = join64(x.d1, x.d0);
  const uint64_t hi = x.d2;
  const bool far = s >= 64;
  const int t = far ? s - 64 : s;
  const uint64_t new_lo = far ? 0u : lo << t;
  const uint64_t new_hi = far ? lo << t : shift_left128(hi, lo, t);
  return int96{low32(new_lo), high32(new_lo), low32(new_hi)};
}

// x >> s, for 0 <= s < 96.
TRIFEX_HD int96 shift_right96(const int96& x, int s) {
  const uint64_t lo = join64(x.d1, x.d0);
  const uint64_t hi = x.d2;
  const bool far = s >= 64;
  const int t = far ? s - 64 : s;
  const uint64_t new_lo = far ? hi >> t : shift_right128(hi, lo, t);
  const uint64_t new_hi = far ? 0u : hi >> t;
  return int96{low32(new_lo), high32(new_lo), low32(new_hi)};
}

// x * 2^s, for 0 <= s < 96.
TRIFEX_HD u192 shift_left_to_192(const int96& x, int s) {
  const uint64_t lo = join64(x.d1, x.d0);
  const uint64_t hi = x.d2;
  const bool far = s >= 64;
  const int t = far ? s - 64 : s;
  const uint64_t a = lo << t;                   // the low word, moved by t
  const uint64_t b = shift_left128(hi, lo, t);  // the next one
  const uint64_t c = (hi >> 1) >> (63 - t);     // what leaves the top of hi
  return far ? u192{0u, a, b} : u192{a, b, c};
}

// Bit length of x, 1 .. 96 (x > 0).
TRIFEX_HD int bit_length96(const int96& x) {
  if (x.d2 != 0u) return 96 - __clz(static_cast<int>(x.d2));
  if (x.d1 != 0u) return 64 - __clz(static_cast<int>(x.d1));
  return 32 - __clz(static_cast<int>(x.d0));
}

struct modulus {
  int96 m;    // q * 2^j, at least 66 bits
  int96 u;    // floor(2^(a+96) / m), a = bit length of m - 1
  int shift;  // a - 64: h starts this many bits into word 2 of x (for b = 0)
  int j;      // the factor 2^j between m and q
};

// floor(2^191 / d) for 2^95 < d < 2^96.
//
// Six digits of 16 bits. With 2^191 = (d * U + T) * 2^e and 0 <= T < c d,
// each digit takes T' = T * 2^16 - qd * d and U' = U * 2^16 + qd, e' = e - 16,
// starting from U = 0, T = 2^95 < d, e = 96. The digit estimate
//     qd = trunc(max(0, tf * inv - 1)),  tf = fl(floor(T * 2^16 / 2^64)),
//     inv = __fdividef(1, fl(d / 2^64)),
// has the relative error eta of Q = T * 2^16 / d: the conversion of T 2^-24,
// the float of d 2^-23, __fdividef 2 ulp (2^-22), the product 2^-24, in all
// 2^-21, plus the words of T and d left out (under 2^-31 absolutely); the
// subtraction of 1 rounds by at most 2^-6. As long as Q * eta + 2^-6 <= 1,
// qd <= Q (T' >= 0) and qd > Q - 2 - Q * eta - 2^-6 (T' < 3.1 d while
// c <= 3.1). With Q < 3.1 * 2^16 that holds for any eta up to 2^-17.7, ten
// times the worst case. Three conditional steps at the end leave T < d and
// U = floor(2^191 / d).
TRIFEX_HD int96 reciprocal(const int96& d) {
  // Plain conversions round to nearest on the device and on the host alike.
  const float df = static_cast<float>(d.d2) + static_cast<float>(d.d1) * 0x1p-32f;
  const float inv = __fdividef(1.0f, df);
  const uint64_t d_lo = join64(d.d1, d.d0);
  uint64_t t_hi = uint64_t{1} << 31, t_lo = 0;  // T = 2^95, as (t_hi:t_lo); t_hi stays below 2^51
  uint64_t u_lo = 0;
  uint32_t u_hi = 0;
  TRIFEX_UNROLL
  for (int digit = 0; digit < 6; ++digit) {
    t_hi = (t_hi << 16) | (t_lo >> 48);
    t_lo <<= 16;
    const float est = static_cast<float>(static_cast<int64_t>(t_hi)) * inv - 1.0f;
    const uint32_t qd = static_cast<uint32_t>(est > 0.0f ? est : 0.0f);  // truncates
    // T -= qd * d
    const uint64_t p0 = static_cast<uint64_t>(qd) * d.d0;
    const uint64_t p1 = static_cast<uint64_t>(qd) * d.d1;
    const uint64_t p2 = static_cast<uint64_t>(qd) * d.d2;
    const uint64_t m_lo = p0 + (p1 << 32);
    const uint64_t m_hi = p2 + (p1 >> 32) + static_cast<uint64_t>(m_lo < p0);
    const uint64_t borrow = static_cast<uint64_t>(t_lo < m_lo);
    t_lo -= m_lo;
    t_hi = t_hi - m_hi - borrow;
    // U = U * 2^16 + qd
    u_hi = (u_hi << 16) | high32(u_lo >> 16);
    u_lo = (u_lo << 16) + qd;
    u_hi += static_cast<uint32_t>(u_lo < qd);
  }
  TRIFEX_UNROLL
  for (int i = 0; i < 3; ++i) {
    const uint64_t borrow = static_cast<uint64_t>(t_lo < d_lo);
    const uint64_t r_lo = t_lo - d_lo;
    const uint64_t r_hi = t_hi - d.d2 - borrow;
    const bool below = static_cast<int64_t>(r_hi) < 0;  // T < d
    t_lo = below ? t_lo : r_lo;
    t_hi = below ? t_hi : r_hi;
    const uint32_t step = below ? 0u : 1u;
    u_lo += step;
    u_hi += static_cast<uint32_t>(u_lo < step);
  }
  return int96{low32(u_lo), high32(u_lo), u_hi};
}

// m, u and the shifts for the candidate q (odd, 3 <= q < 2^96).
TRIFEX_HD modulus make_modulus(const int96& q) {
  const int n = bit_length96(q);
  const int j = n < 66 ? 66 - n : 0;
  modulus m;
  m.m = shift_left96(q, j);
  m.u = reciprocal(shift_left96(q, 96 - n));  // q normalised to 96 bits
  m.shift = n + j - 65;
  m.j = j;
  return m;
}

// r^2, with r = lo + r2 * 2^64: lo^2 + 2 lo r2 2^64 + r2^2 2^128. The 64-bit
// products become four 32-bit products each on the device, about as many
// instructions as the schoolbook square, and one instruction on the host.
TRIFEX_HD u192 square(const int96& r) {
  const uint64_t lo = join64(r.d1, r.d0);
  const uint64_t lo2_lo = lo * lo;
  const uint64_t lo2_hi = __umul64hi(lo, lo);
  const uint64_t c_lo = lo * r.d2;  // lo * r2, 96 bits
  const uint64_t c_hi = __umul64hi(lo, r.d2);
  const uint64_t d1 = c_lo << 1;  // twice that, at weight 2^64
  const uint64_t d2 = (c_hi << 1) | (c_lo >> 63);
  const uint64_t s1 = lo2_hi + d1;
  const uint64_t s2 = static_cast<uint64_t>(r.d2) * r.d2 + d2 + static_cast<uint64_t>(s1 < d1);
  return u192{lo2_lo, s1, s2};
}

// The top three words (weights 2^96 .. 2^191) of h * u, leaving out what the
// kind names (see the bounds E at the top of this file). The sums are split
// so that no 64-bit sum can overflow; the last one is below 2^64 because
// everything summed is part of a product below 2^192.
template <quotient_kind K>
TRIFEX_HD int96 quotient(const int96& h, const int96& u) {
  if constexpr (K == quotient_kind::exact) {
    // With h = h_lo + h2 2^64 and u = u_lo + u2 2^64, everything but the low
    // half of h_lo * u_lo: 2^64 (hi(h_lo u_lo) + h_lo u2 + h2 u_lo) + 2^128 h2 u2.
    const uint64_t h_lo = join64(h.d1, h.d0);
    const uint64_t u_lo = join64(u.d1, u.d0);
    const uint64_t a = __umul64hi(h_lo, u_lo);
    const uint64_t b_lo = h_lo * u.d2;
    const uint64_t b_hi = __umul64hi(h_lo, u.d2);
    const uint64_t c_lo = u_lo * h.d2;
    const uint64_t c_hi = __umul64hi(u_lo, h.d2);
    uint64_t w2 = a + b_lo;  // weight 2^64
    uint64_t carry = static_cast<uint64_t>(w2 < b_lo);
    w2 += c_lo;
    carry += static_cast<uint64_t>(w2 < c_lo);
    const uint64_t w4 = static_cast<uint64_t>(h.d2) * u.d2 + b_hi + c_hi + carry;  // weight 2^128
    const uint64_t g_lo = (w4 << 32) | (w2 >> 32);
    return int96{low32(g_lo), high32(g_lo), high32(w4)};
  } else {
    // the high halves of the products at weight 2^64, into weight 2^96
    const uint64_t carry =
        static_cast<uint64_t>(__umulhi(h.d0, u.d2)) + __umulhi(h.d1, u.d1) + __umulhi(h.d2, u.d0);
    const uint64_t d = static_cast<uint64_t>(h.d1) * u.d2;
    const uint64_t e = static_cast<uint64_t>(h.d2) * u.d1;
    const uint64_t w3 = static_cast<uint64_t>(low32(d)) + low32(e) + carry;
    const uint64_t w4 = static_cast<uint64_t>(h.d2) * u.d2 + (d >> 32) + (e >> 32) + (w3 >> 32);
    return int96{low32(w3), low32(w4), high32(w4)};
  }
}

// x * 2^bit - g * m for g the quotient estimate, followed by CORRECTIONS
// conditional subtractions of m. Requires x * 2^bit < 2^(a+96).
template <quotient_kind K, int CORRECTIONS>
TRIFEX_HD int96 reduce(const u192& x, uint32_t bit, const modulus& m) {
  const int s = m.shift - static_cast<int>(bit);  // h = x * 2^bit / 2^a = x / 2^(64+s)
  const uint64_t h_lo = shift_right128(x.w2, x.w1, s);
  const int96 h{low32(h_lo), high32(h_lo), low32(x.w2 >> s)};
  const int96 g = quotient<K>(h, m.u);

  // low three words of g * m: g_lo m_lo + (g0 m2 + g2 m0) 2^64 mod 2^96
  const uint64_t g_lo = join64(g.d1, g.d0);
  const uint64_t m_lo = join64(m.m.d1, m.m.d0);
  const uint64_t p_lo = g_lo * m_lo;
  const uint32_t p_hi = low32(__umul64hi(g_lo, m_lo)) + g.d0 * m.m.d2 + g.d2 * m.m.d0;

  // low three words of x * 2^bit, minus g * m
  const uint64_t l_lo = x.w0 << bit;
  const uint32_t l_hi = (low32(x.w1) << bit) | ((high32(x.w0) >> 31) & bit);
  uint64_t lo = l_lo - p_lo;
  uint32_t hi = l_hi - p_hi - static_cast<uint32_t>(l_lo < p_lo);
  TRIFEX_UNROLL
  for (int i = 0; i < CORRECTIONS; ++i) {
    const uint64_t d_lo = lo - m_lo;
    const uint64_t d_hi = static_cast<uint64_t>(hi) - m.m.d2 - static_cast<uint64_t>(lo < m_lo);
    const bool below = static_cast<int64_t>(d_hi) < 0;  // r < m: keep it
    lo = below ? lo : d_lo;
    hi = below ? hi : low32(d_hi);
  }
  return int96{low32(lo), high32(lo), hi};
}

// The last step: an exact quotient leaves x * 2^bit - g * m below
// (1/(1+t) + f + 1 + 2^-30) m < 3.001 m whenever h < 2^96 (f < 1), so three
// conditional subtractions give the residue modulo m, fully reduced.
TRIFEX_HD int96 reduce_fully(const u192& x, uint32_t bit, const modulus& m) {
  return reduce<quotient_kind::exact, 3>(x, bit, m);
}

// The residue modulo q of r (0 <= r < m): (r * 2^j) mod m = 2^j (r mod q),
// one more exact step as r * 2^j < 2^(a+1+j) (j <= 65). Only candidates
// below 2^66 have j > 0.
TRIFEX_HD int96 residue_mod_q(const int96& r, const modulus& m, const int96& q) {
  int96 w = r;
  if (m.j != 0) w = shift_right96(reduce<quotient_kind::exact, 3>(shift_left_to_192(r, m.j), 0u, m), m.j);
  // Every number is 0 modulo 1 (q = 1 only arises for k = 0).
  const uint32_t q_is_one = mask_from_bit(static_cast<uint32_t>(((q.d0 ^ 1u) | q.d1 | q.d2) == 0u));
  return select96(q_is_one, int96{0u, 0u, 0u}, w);
}

// 2^exponent mod q[l] for L candidates, fully reduced (0 <= result < q),
// for odd q below the variant's limit (2^88 + 2^86, or 2^93 for BITS 92),
// b_preinit = 2^(exponent >> shiftcount) with the bound at the top of this
// file, and 0 <= shiftcount <= 31. The lanes share the exponent's bits,
// nothing else: one loop runs their independent chains side by side (L > 1
// only on the host device, see TRIFEX_LANES); each lane computes exactly
// what it computes alone.
template <int BITS, int L>
TRIFEX_HD void pow2_mod_lanes(uint32_t exponent, const int96 (&q)[L], int shiftcount, const int192& b_preinit,
                              int96 (&out)[L]) {
  constexpr quotient_kind kind = variant<BITS>::kind;
  constexpr int corrections = variant<BITS>::corrections;
  modulus m[L];
  TRIFEX_UNROLL
  for (int l = 0; l < L; ++l) m[l] = make_modulus(q[l]);
  const u192 b{join64(b_preinit.d1, b_preinit.d0), join64(b_preinit.d3, b_preinit.d2),
               join64(b_preinit.d5, b_preinit.d4)};
  int96 r[L];
  if (shiftcount > 0) {
    TRIFEX_UNROLL
    for (int l = 0; l < L; ++l) r[l] = reduce<kind, corrections>(b, 0u, m[l]);
    for (int i = shiftcount - 1; i > 0; --i) {
      const uint32_t bit = (exponent >> i) & 1u;
      TRIFEX_UNROLL
      for (int l = 0; l < L; ++l) r[l] = reduce<kind, corrections>(square(r[l]), bit, m[l]);
    }
    TRIFEX_UNROLL
    for (int l = 0; l < L; ++l) r[l] = reduce_fully(square(r[l]), exponent & 1u, m[l]);
  } else {
    TRIFEX_UNROLL
    for (int l = 0; l < L; ++l) r[l] = reduce_fully(b, 0u, m[l]);
  }
  TRIFEX_UNROLL
  for (int l = 0; l < L; ++l) out[l] = residue_mod_q(r[l], m[l], q[l]);
}

// The same for one candidate.
template <int BITS>
TRIFEX_HD int96 pow2_mod(uint32_t exponent, const int96& q, int shiftcount, const int192& b_preinit) {
  const int96 one[1] = {q};
  int96 r[1];
  pow2_mod_lanes<BITS, 1>(exponent, one, shiftcount, b_preinit, r);
  return r[0];
}

TRIFEX_HD bool is_one(const int96& r) { return ((r.d0 ^ 1u) | r.d1 | r.d2) == 0u; }

// The arithmetic of trifex_barrett<BITS> as the kernel shell
// (factor_kernel_shell.cuh) takes it.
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
  static TRIFEX_HD bool is_one(const int96& r) { return barrett96::is_one(r); }
};

}  // namespace trifex::barrett96
