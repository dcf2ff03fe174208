// Montgomery arithmetic on four lanes of AVX2 vectors, limbs of 30 bits:
// the vector half of the AVX2 path (find_divisors_avx2.cpp). Every function
// carries the avx2 target attribute, so only code that runs after the CPU
// check may call it; including this header elsewhere changes nothing.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include "kernels/host_native/montgomery_scalar.h"

#define TRIFEX_AVX2_FN __attribute__((target("avx2,bmi2")))
#define TRIFEX_AVX2_INLINE inline __attribute__((target("avx2,bmi2"), always_inline))

namespace trifex::host_native {

constexpr int kLimbBits = 30;
constexpr u64 kLimbMask = (u64{1} << kLimbBits) - 1;

// Montgomery arithmetic with R = 2^(30 N) on four lanes. A value is N limbs,
// limb i of every lane in vector i, the top limb holding the rest.
//
// REDC(t) = (t + m q) / R, one limb of m at a time, m_i = t_i (-q^-1) mod
// 2^30 from the low bits of column i, whose carry then moves up. As in two
// words: for t < 4 q^2 and 4 q < R the result is below 2 q, so squares of
// values below 2 q need no subtraction; N = 3 serves q < 2^88, N = 4 q < 2^118.
//
// Why 64-bit lanes hold every column: limbs are below 2^30 after a reduction
// and below 1.5 * 2^30 after a halving ((x_i + q_i) / 2 plus a carried bit
// 2^29), so each product is below 2.25 * 2^60 (products m_j q_i below 2^60).
// The fullest column, k = N - 1 of four limbs, adds two doubled cross
// products (four products), four m_j q_i and a carry below 2^35:
// 13 * 2^60 + 2^35 < 2^64. Limbs below 2^31 are all a 32x32-bit vector product
// reads.
template <int N>
struct vec_modulus {
  __m256i q[N];
  __m256i nqinv;  // -q^-1 mod 2^30
};

template <int N>
TRIFEX_AVX2_INLINE vec_modulus<N> make_vec_modulus(const u128* q) {
  alignas(32) u64 limb[N][4];
  for (int lane = 0; lane < 4; ++lane) {
    u128 v = q[lane];
    for (int i = 0; i < N; ++i) {
      limb[i][lane] = static_cast<u64>(v) & kLimbMask;
      v >>= kLimbBits;
    }
  }
  vec_modulus<N> m;
  for (int i = 0; i < N; ++i) m.q[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(limb[i]));
  // q^-1 mod 2^32 as in inverse_mod_2_64, on the lanes: 32x32-bit products
  // keep their low 32 bits right, and three Newton steps reach 40 bits.
  const __m256i q0 = m.q[0];
  __m256i inv = _mm256_xor_si256(_mm256_add_epi64(q0, _mm256_add_epi64(q0, q0)), _mm256_set1_epi64x(2));
  for (int i = 0; i < 3; ++i)
    inv = _mm256_mul_epu32(inv, _mm256_sub_epi64(_mm256_set1_epi64x(2), _mm256_mul_epu32(q0, inv)));
  m.nqinv = _mm256_and_si256(_mm256_sub_epi64(_mm256_setzero_si256(), inv),
                             _mm256_set1_epi64x(static_cast<long long>(kLimbMask)));
  return m;
}

// The steps below work on V independent vectors at once, innermost loop
// over the vectors, so that the out-of-order core sees independent
// instructions side by side: one vector's step is a chain of dependent
// products several times longer than the multipliers need per vector.

// Columns c[0 .. 2N-1] of each vector (c[2N-1] holds no product but gets the
// last carries) reduced into x.
template <int N, int V>
TRIFEX_AVX2_INLINE void vec_redc(__m256i (*c)[2 * N], __m256i (*x)[N], const vec_modulus<N>* m) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kLimbMask));
  TRIFEX_NATIVE_UNROLL
  for (int i = 0; i < N; ++i) {
    __m256i mi[V], low[V];
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) mi[v] = _mm256_and_si256(_mm256_mul_epu32(c[v][i], m[v].nqinv), mask);
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) low[v] = _mm256_add_epi64(c[v][i], _mm256_mul_epu32(mi[v], m[v].q[0]));
    TRIFEX_NATIVE_UNROLL
    for (int j = 1; j < N; ++j) {
      TRIFEX_NATIVE_UNROLL
      for (int v = 0; v < V; ++v) c[v][i + j] = _mm256_add_epi64(c[v][i + j], _mm256_mul_epu32(mi[v], m[v].q[j]));
    }
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) c[v][i + 1] = _mm256_add_epi64(c[v][i + 1], _mm256_srli_epi64(low[v], kLimbBits));
  }
  TRIFEX_NATIVE_UNROLL
  for (int j = 0; j < N - 1; ++j) {
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) {
      c[v][N + j + 1] = _mm256_add_epi64(c[v][N + j + 1], _mm256_srli_epi64(c[v][N + j], kLimbBits));
      x[v][j] = _mm256_and_si256(c[v][N + j], mask);
    }
  }
  TRIFEX_NATIVE_UNROLL
  for (int v = 0; v < V; ++v) x[v][N - 1] = c[v][2 * N - 1];
}

// The square and its reduction column by column: column k gathers the
// products x_i x_j with i + j = k (cross products doubled), the products
// m_j q_(k-j) of the limbs of m found so far and the carry of column k-1;
// below column N it yields m_k (and its m_k q_0 clears the low 30 bits),
// from column N on the limbs of the result. Only one column per vector is
// live at a time, which keeps V vectors' state close to the 16 registers.
template <int N, int V>
TRIFEX_AVX2_INLINE void vec_square(__m256i (*x)[N], const vec_modulus<N>* m) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kLimbMask));
  __m256i mi[V][N];
  __m256i acc[V];
  __m256i out[V][N];
  TRIFEX_NATIVE_UNROLL
  for (int k = 0; k < 2 * N - 1; ++k) {
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) {
      __m256i sum = k % 2 == 0 ? _mm256_mul_epu32(x[v][k / 2], x[v][k / 2]) : _mm256_setzero_si256();
      if (k > 0) sum = _mm256_add_epi64(sum, acc[v]);
      TRIFEX_NATIVE_UNROLL
      for (int i = 0; i < N; ++i) {
        const int j = k - i;
        if (i < j && j < N) {
          const __m256i p = _mm256_mul_epu32(x[v][i], x[v][j]);
          sum = _mm256_add_epi64(sum, _mm256_add_epi64(p, p));
        }
      }
      TRIFEX_NATIVE_UNROLL
      for (int j = 0; j < N; ++j) {
        const int i = k - j;
        if (j < k && i >= 1 && i < N) sum = _mm256_add_epi64(sum, _mm256_mul_epu32(mi[v][j], m[v].q[i]));
      }
      if (k < N) {
        mi[v][k] = _mm256_and_si256(_mm256_mul_epu32(sum, m[v].nqinv), mask);
        sum = _mm256_add_epi64(sum, _mm256_mul_epu32(mi[v][k], m[v].q[0]));
      } else {
        out[v][k - N] = _mm256_and_si256(sum, mask);
      }
      acc[v] = _mm256_srli_epi64(sum, kLimbBits);
    }
  }
  TRIFEX_NATIVE_UNROLL
  for (int v = 0; v < V; ++v) {
    TRIFEX_NATIVE_UNROLL
    for (int i = 0; i < N - 1; ++i) x[v][i] = out[v][i];
    x[v][N - 1] = acc[v];
  }
}

// x / 2 mod q for x < 2 q: x + q when x is odd, then a shift across limbs
// that carries each limb's low bit into the top of the limb below.
template <int N, int V>
TRIFEX_AVX2_INLINE void vec_halve(__m256i (*x)[N], const vec_modulus<N>* m) {
  const __m256i one = _mm256_set1_epi64x(1);
  TRIFEX_NATIVE_UNROLL
  for (int v = 0; v < V; ++v) {
    const __m256i odd = _mm256_sub_epi64(_mm256_setzero_si256(), _mm256_and_si256(x[v][0], one));
    TRIFEX_NATIVE_UNROLL
    for (int i = 0; i < N; ++i) x[v][i] = _mm256_add_epi64(x[v][i], _mm256_and_si256(m[v].q[i], odd));
    TRIFEX_NATIVE_UNROLL
    for (int i = 0; i < N - 1; ++i)
      x[v][i] = _mm256_add_epi64(_mm256_srli_epi64(x[v][i], 1),
                                 _mm256_slli_epi64(_mm256_and_si256(x[v][i + 1], one), kLimbBits - 1));
    x[v][N - 1] = _mm256_srli_epi64(x[v][N - 1], 1);
  }
}

// REDC(x) for x < R is at most q: 1 exactly when 2^-p == 1 (mod q). Returns
// one bit per lane.
template <int N>
TRIFEX_AVX2_INLINE int vec_is_one(const __m256i* x, const vec_modulus<N>& m) {
  __m256i c[2 * N];
  __m256i r[N];
  TRIFEX_NATIVE_UNROLL
  for (int i = 0; i < N; ++i) {
    c[i] = x[i];
    c[N + i] = _mm256_setzero_si256();
  }
  vec_redc<N, 1>(&c, &r, &m);
  __m256i diff = _mm256_xor_si256(r[0], _mm256_set1_epi64x(1));
  TRIFEX_NATIVE_UNROLL
  for (int i = 1; i < N; ++i) diff = _mm256_or_si256(diff, r[i]);
  return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(diff, _mm256_setzero_si256())));
}

// 2^(30 N - T) in limbs, the same in every lane.
template <int N>
TRIFEX_AVX2_INLINE void vec_start(const exponent_plan& plan, __m256i* x) {
  const int bit = kLimbBits * N - static_cast<int>(plan.start);
  TRIFEX_NATIVE_UNROLL
  for (int i = 0; i < N; ++i)
    x[i] = _mm256_set1_epi64x(bit / kLimbBits == i ? static_cast<long long>(u64{1} << (bit % kLimbBits)) : 0);
}

}  // namespace trifex::host_native

#endif
