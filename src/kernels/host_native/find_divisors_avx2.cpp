// The AVX2 path: four candidates per vector in limbs of 30 bits (three limbs
// below 2^88, four above), with scalar candidates in the same loop so that
// the vector and the integer multipliers work at once. Compiled for
// every x86-64 build through target attributes (not a file-wide -mavx2, which
// would let AVX2 code into shared inline functions); the dispatch calls it
// only on a CPU with AVX2.
#if defined(__x86_64__)

#include "kernels/host_native/candidate_groups.h"
#include "kernels/host_native/montgomery_avx2.h"
#include "kernels/host_native/montgomery_scalar.h"
#include "kernels/host_native/paths.h"

namespace trifex::host_native {

namespace {

// The scalar arithmetic beside the vectors, one word or two.
struct one_word_arith {
  using value = u64;
  using modulus = one_word_modulus;
  static modulus make(u128 q) { return make_one_word(static_cast<u64>(q)); }
  static value start(const exponent_plan& plan) { return one_word_start(plan); }
  static value square(value x, const modulus& m) { return one_word_square(x, m); }
  static value halve(value x, const modulus& m) { return one_word_halve(x, m); }
  static bool is_one(value x, const modulus& m) { return one_word_is_one(x, m); }
};

struct two_word_arith {
  using value = u128;
  using modulus = two_word_modulus;
  static modulus make(u128 q) { return make_two_word(q); }
  static value start(const exponent_plan& plan) { return two_word_start(plan); }
  static value square(value x, const modulus& m) { return two_word_square(x, m); }
  static value halve(value x, const modulus& m) { return two_word_halve(x, m); }
  static bool is_one(value x, const modulus& m) { return two_word_is_one(x, m); }
};

// V vectors of four candidates and S scalar candidates in one loop:
// q[0 .. 4V-1] in the vectors, q[4V ..] scalar.
template <int N, int V, int S, class Scalar>
TRIFEX_AVX2_FN void mixed_group(const exponent_plan& plan, const u128* q, bool* verdict) {
  vec_modulus<N> vm[V > 0 ? V : 1];
  __m256i x[V > 0 ? V : 1][N];
  typename Scalar::modulus sm[S > 0 ? S : 1];
  typename Scalar::value sx[S > 0 ? S : 1];
  TRIFEX_NATIVE_UNROLL
  for (int v = 0; v < V; ++v) {
    vm[v] = make_vec_modulus<N>(q + 4 * v);
    vec_start<N>(plan, x[v]);
  }
  TRIFEX_NATIVE_UNROLL
  for (int s = 0; s < S; ++s) {
    sm[s] = Scalar::make(q[4 * V + s]);
    sx[s] = Scalar::start(plan);
  }
  for (int step = plan.steps - 1; step >= 0; --step) {
    if constexpr (V > 0) vec_square<N, V>(x, vm);
    TRIFEX_NATIVE_UNROLL
    for (int s = 0; s < S; ++s) sx[s] = Scalar::square(sx[s], sm[s]);
    if (plan_bit(plan, step)) {
      if constexpr (V > 0) vec_halve<N, V>(x, vm);
      TRIFEX_NATIVE_UNROLL
      for (int s = 0; s < S; ++s) sx[s] = Scalar::halve(sx[s], sm[s]);
    }
  }
  TRIFEX_NATIVE_UNROLL
  for (int v = 0; v < V; ++v) {
    const int ones = vec_is_one<N>(x[v], vm[v]);
    for (int lane = 0; lane < 4; ++lane) verdict[4 * v + lane] = (ones >> lane) & 1;
  }
  TRIFEX_NATIVE_UNROLL
  for (int s = 0; s < S; ++s) verdict[4 * V + s] = Scalar::is_one(sx[s], sm[s]);
}

constexpr int kChunk = 128;
constexpr int kOneWordGroup = 4;
// Group shapes that were fastest on a Zen 3 core with gcc
// (trifex_bench_host_native): below 2^64 two vectors beside eight one-word
// candidates, whose integer multiplies are cheap; with three limbs four
// vectors alone (a two-word candidate beside them costs as much as it
// brings); with four limbs three vectors and one two-word candidate.
constexpr int kLowVectors = 2;
constexpr int kLowScalars = 8;
constexpr int kLowGroup = 4 * kLowVectors + kLowScalars;
constexpr int kNarrowVectors = 4;
constexpr int kNarrowGroup = 4 * kNarrowVectors;
constexpr int kWideVectors = 3;
constexpr int kWideScalars = 1;
constexpr int kWideGroup = 4 * kWideVectors + kWideScalars;

}  // namespace

TRIFEX_AVX2_FN void find_divisors_avx2(uint32_t exponent, const u128* q, int n, uint8_t* divides,
                                       bool scalar_below_2_64) {
  if (scalar_below_2_64) {
    // A kernel shell's block usually lies below 2^64 whole: the scalar path
    // takes it as it is, without sorting it twice.
    u64 high = 0;
    for (int i = 0; i < n; ++i) high |= static_cast<u64>(q[i] >> 64);
    if (high == 0) {
      find_divisors_scalar(exponent, q, n, divides);
      return;
    }
  }
  const exponent_plan plan = make_plan(exponent);
  // Vector lanes start from 2^(90-T) with T >= 32, which needs q > 2^26.
  const u128 vector_min = u128{1} << 32;
  const u128 three_limbs = u128{1} << 88;
  const u128 four_limbs = u128{1} << 118;
  for (int base = 0; base < n; base += kChunk) {
    const int len = n - base < kChunk ? n - base : kChunk;
    candidate_list<u64, kChunk> tiny;
    candidate_list<u128, kChunk> one_word;
    candidate_list<u128, kChunk> low, narrow, wide, widest;
    for (int i = base; i < base + len; ++i) {
      divides[i] = 0;
      // 2^e - 1 is odd: no even q divides it, and q = 1 is never a factor.
      if (q[i] <= 1 || (q[i] & 1) == 0) continue;
      if (exponent == 0) {
        divides[i] = 1;
      } else if (q[i] < vector_min) {
        tiny.add(static_cast<u64>(q[i]), i);
      } else if ((q[i] >> 64) == 0 && scalar_below_2_64) {
        one_word.add(q[i], i);
      } else if ((q[i] >> 64) == 0) {
        low.add(q[i], i);
      } else if (q[i] < three_limbs) {
        narrow.add(q[i], i);
      } else if (q[i] < four_limbs) {
        wide.add(q[i], i);
      } else {
        widest.add(q[i], i);
      }
    }
    run_in_groups<kOneWordGroup>(tiny, divides,
                                 [&](const u64* g, bool* v) { one_word_group<kOneWordGroup>(plan, g, v); });
    if (one_word.count > 0) {
      // The scalar path itself: its code, built without the AVX2 target, ran
      // faster than the same groups inside this function.
      uint8_t verdict[kChunk];
      find_divisors_scalar(exponent, one_word.value, one_word.count, verdict);
      for (int j = 0; j < one_word.count; ++j) divides[one_word.at[j]] = verdict[j];
    }
    run_in_groups<kLowGroup>(low, divides, [&](const u128* g, bool* v) {
      mixed_group<3, kLowVectors, kLowScalars, one_word_arith>(plan, g, v);
    });
    run_in_groups<kNarrowGroup>(narrow, divides, [&](const u128* g, bool* v) {
      mixed_group<3, kNarrowVectors, 0, two_word_arith>(plan, g, v);
    });
    run_in_groups<kWideGroup>(wide, divides, [&](const u128* g, bool* v) {
      mixed_group<4, kWideVectors, kWideScalars, two_word_arith>(plan, g, v);
    });
    run_in_groups<1>(widest, divides, [&](const u128* g, bool* v) { mixed_group<4, 0, 1, two_word_arith>(plan, g, v); });
  }
}

}  // namespace trifex::host_native

#endif
