// The AVX2 path: four candidates per vector in limbs of 26 bits (three limbs
// below 2^76, four above), with scalar two-word candidates in the same loop
// so that the vector and the integer multipliers work at once. Compiled for
// every x86-64 build through target attributes (not a file-wide -mavx2, which
// would let AVX2 code into shared inline functions); the dispatch calls it
// only on a CPU with AVX2.
#if defined(__x86_64__)

#include <immintrin.h>

#include "kernels/host_native/candidate_groups.h"
#include "kernels/host_native/montgomery_scalar.h"
#include "kernels/host_native/paths.h"

#define TRIFEX_AVX2_FN __attribute__((target("avx2")))
#define TRIFEX_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

namespace trifex::host_native {

namespace {

constexpr int kLimbBits = 26;
constexpr u64 kLimbMask = (u64{1} << kLimbBits) - 1;

// Montgomery arithmetic with R = 2^(26 N) on four lanes. A value is N limbs,
// limb i of every lane in vector i; limbs may exceed 26 bits a little between
// steps (after a halving) but stay far below 32, all a 32x32-bit vector
// product reads.
//
// REDC(t) = (t + m q) / R, one limb of m at a time, m_i = t_i (-q^-1) mod
// 2^26 from the low bits of column i, whose carry then moves up. As in two
// words: for t < 4 q^2 and 4 q < R the result is below 2 q, so squares of
// values below 2 q need no subtraction; N = 3 serves q < 2^76, N = 4 q < 2^102.
// Column sums stay below 2^57: at most 2N products below 2^54 each and carries.
template <int N>
struct vec_modulus {
  __m256i q[N];
  __m256i nqinv;  // -q^-1 mod 2^26
};

template <int N>
TRIFEX_AVX2_INLINE vec_modulus<N> make_vec_modulus(const u128* q) {
  alignas(32) u64 limb[N][4];
  alignas(32) u64 nqinv[4];
  for (int lane = 0; lane < 4; ++lane) {
    u128 v = q[lane];
    for (int i = 0; i < N; ++i) {
      limb[i][lane] = static_cast<u64>(v) & kLimbMask;
      v >>= kLimbBits;
    }
    nqinv[lane] = (0 - inverse_mod_2_64(static_cast<u64>(q[lane]))) & kLimbMask;
  }
  vec_modulus<N> m;
  for (int i = 0; i < N; ++i) m.q[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(limb[i]));
  m.nqinv = _mm256_load_si256(reinterpret_cast<const __m256i*>(nqinv));
  return m;
}

// Columns c[0 .. 2N-1] (c[2N-1] holds no product but gets the last carries)
// reduced into x.
template <int N>
TRIFEX_AVX2_INLINE void vec_redc(__m256i* c, __m256i* x, const vec_modulus<N>& m) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kLimbMask));
  TRIFEX_NATIVE_UNROLL
  for (int i = 0; i < N; ++i) {
    const __m256i mi = _mm256_and_si256(_mm256_mul_epu32(c[i], m.nqinv), mask);
    const __m256i low = _mm256_add_epi64(c[i], _mm256_mul_epu32(mi, m.q[0]));
    TRIFEX_NATIVE_UNROLL
    for (int j = 1; j < N; ++j) c[i + j] = _mm256_add_epi64(c[i + j], _mm256_mul_epu32(mi, m.q[j]));
    c[i + 1] = _mm256_add_epi64(c[i + 1], _mm256_srli_epi64(low, kLimbBits));
  }
  TRIFEX_NATIVE_UNROLL
  for (int j = 0; j < N - 1; ++j) {
    c[N + j + 1] = _mm256_add_epi64(c[N + j + 1], _mm256_srli_epi64(c[N + j], kLimbBits));
    x[j] = _mm256_and_si256(c[N + j], mask);
  }
  x[N - 1] = c[2 * N - 1];
}

template <int N>
TRIFEX_AVX2_INLINE void vec_square(__m256i* x, const vec_modulus<N>& m) {
  __m256i twice[N];
  __m256i c[2 * N];
  TRIFEX_NATIVE_UNROLL
  for (int i = 0; i < N; ++i) twice[i] = _mm256_add_epi64(x[i], x[i]);
  TRIFEX_NATIVE_UNROLL
  for (int k = 0; k < 2 * N; ++k) c[k] = _mm256_setzero_si256();
  TRIFEX_NATIVE_UNROLL
  for (int i = 0; i < N; ++i) {
    c[2 * i] = _mm256_add_epi64(c[2 * i], _mm256_mul_epu32(x[i], x[i]));
    TRIFEX_NATIVE_UNROLL
    for (int j = i + 1; j < N; ++j) c[i + j] = _mm256_add_epi64(c[i + j], _mm256_mul_epu32(x[i], twice[j]));
  }
  vec_redc<N>(c, x, m);
}

// x / 2 mod q for x < 2 q: x + q when x is odd, then a shift across limbs
// that carries each limb's low bit into the top of the limb below.
template <int N>
TRIFEX_AVX2_INLINE void vec_halve(__m256i* x, const vec_modulus<N>& m) {
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i odd = _mm256_sub_epi64(_mm256_setzero_si256(), _mm256_and_si256(x[0], one));
  TRIFEX_NATIVE_UNROLL
  for (int i = 0; i < N; ++i) x[i] = _mm256_add_epi64(x[i], _mm256_and_si256(m.q[i], odd));
  TRIFEX_NATIVE_UNROLL
  for (int i = 0; i < N - 1; ++i)
    x[i] = _mm256_add_epi64(_mm256_srli_epi64(x[i], 1),
                            _mm256_slli_epi64(_mm256_and_si256(x[i + 1], one), kLimbBits - 1));
  x[N - 1] = _mm256_srli_epi64(x[N - 1], 1);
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
  vec_redc<N>(c, r, m);
  __m256i diff = _mm256_xor_si256(r[0], _mm256_set1_epi64x(1));
  TRIFEX_NATIVE_UNROLL
  for (int i = 1; i < N; ++i) diff = _mm256_or_si256(diff, r[i]);
  return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(diff, _mm256_setzero_si256())));
}

// 2^(26 N - T) in limbs, the same in every lane.
template <int N>
TRIFEX_AVX2_INLINE void vec_start(const exponent_plan& plan, __m256i* x) {
  const int bit = kLimbBits * N - static_cast<int>(plan.start);
  TRIFEX_NATIVE_UNROLL
  for (int i = 0; i < N; ++i)
    x[i] = _mm256_set1_epi64x(bit / kLimbBits == i ? static_cast<long long>(u64{1} << (bit % kLimbBits)) : 0);
}

// V vectors of four candidates and S scalar two-word candidates in one loop:
// q[0 .. 4V-1] in the vectors, q[4V ..] scalar.
template <int N, int V, int S>
TRIFEX_AVX2_FN void mixed_group(const exponent_plan& plan, const u128* q, bool* verdict) {
  vec_modulus<N> vm[V];
  __m256i x[V][N];
  two_word_modulus sm[S > 0 ? S : 1];
  u128 sx[S > 0 ? S : 1];
  TRIFEX_NATIVE_UNROLL
  for (int v = 0; v < V; ++v) {
    vm[v] = make_vec_modulus<N>(q + 4 * v);
    vec_start<N>(plan, x[v]);
  }
  TRIFEX_NATIVE_UNROLL
  for (int s = 0; s < S; ++s) {
    sm[s] = make_two_word(q[4 * V + s]);
    sx[s] = two_word_start(plan);
  }
  for (int step = plan.steps - 1; step >= 0; --step) {
    TRIFEX_NATIVE_UNROLL
    for (int v = 0; v < V; ++v) vec_square<N>(x[v], vm[v]);
    TRIFEX_NATIVE_UNROLL
    for (int s = 0; s < S; ++s) sx[s] = two_word_square(sx[s], sm[s]);
    if (plan_bit(plan, step)) {
      TRIFEX_NATIVE_UNROLL
      for (int v = 0; v < V; ++v) vec_halve<N>(x[v], vm[v]);
      TRIFEX_NATIVE_UNROLL
      for (int s = 0; s < S; ++s) sx[s] = two_word_halve(sx[s], sm[s]);
    }
  }
  TRIFEX_NATIVE_UNROLL
  for (int v = 0; v < V; ++v) {
    const int ones = vec_is_one<N>(x[v], vm[v]);
    for (int lane = 0; lane < 4; ++lane) verdict[4 * v + lane] = (ones >> lane) & 1;
  }
  TRIFEX_NATIVE_UNROLL
  for (int s = 0; s < S; ++s) verdict[4 * V + s] = two_word_is_one(sx[s], sm[s]);
}

template <int K>
void one_word_group(const exponent_plan& plan, const u64* q, bool* verdict) {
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

constexpr int kChunk = 128;
constexpr int kOneWordGroup = 4;
constexpr int kVectors = 2;
constexpr int kScalars = 1;
constexpr int kMixedGroup = 4 * kVectors + kScalars;

}  // namespace

TRIFEX_AVX2_FN void find_divisors_avx2(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  const exponent_plan plan = make_plan(exponent);
  const u128 three_limbs = u128{1} << 76;
  const u128 four_limbs = u128{1} << 102;
  for (int base = 0; base < n; base += kChunk) {
    const int len = n - base < kChunk ? n - base : kChunk;
    candidate_list<u64, kChunk> one_word;
    candidate_list<u128, kChunk> narrow, wide, widest;
    for (int i = base; i < base + len; ++i) {
      divides[i] = 0;
      // 2^e - 1 is odd: no even q divides it, and q = 1 is never a factor.
      if (q[i] <= 1 || (q[i] & 1) == 0) continue;
      if (exponent == 0) {
        divides[i] = 1;
      } else if ((q[i] >> 64) == 0) {
        one_word.add(static_cast<u64>(q[i]), i);
      } else if (q[i] < three_limbs) {
        narrow.add(q[i], i);
      } else if (q[i] < four_limbs) {
        wide.add(q[i], i);
      } else {
        widest.add(q[i], i);
      }
    }
    run_in_groups<kOneWordGroup>(one_word, divides,
                                 [&](const u64* g, bool* v) { one_word_group<kOneWordGroup>(plan, g, v); });
    run_in_groups<kMixedGroup>(narrow, divides,
                               [&](const u128* g, bool* v) { mixed_group<3, kVectors, kScalars>(plan, g, v); });
    run_in_groups<kMixedGroup>(wide, divides,
                               [&](const u128* g, bool* v) { mixed_group<4, kVectors, kScalars>(plan, g, v); });
    run_in_groups<1>(widest, divides, [&](const u128* g, bool* v) { mixed_group<4, 0, 1>(plan, g, v); });
  }
}

}  // namespace trifex::host_native

#endif
