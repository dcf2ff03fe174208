// Single-precision quotient estimates for the reductions of trifex_71,
// trifex_75 and trifex_95: the error bound every estimate obeys, and the
// compile-time helpers the kernels use to check their limb layouts against it.
//
// The kernels reduce modulo q' = q * 2^s, the candidate shifted so that
// 2^B <= q' < 2^(B+1) (B = 71, 75 or 95); 2^e mod q follows from 2^e mod q'
// at the end. With q' normalised every value has a magnitude known at compile
// time, so each reduction works on fixed limb positions.
//
// A quotient step takes a value A < bound and does
//     d = trunc(est),   A = A - d * q',
// where est estimates A / q' as a sum of two or three non-negative terms,
// each the float of an integer times a precomputed float factor:
//   * the integers are the top limbs of A (the lower limbs cut off), or the
//     part t (< 2^24, exact as a float) of a fold A = low + t * F with
//     F = 2^p mod q' -- the estimate then runs alongside the integer fold
//     instead of after it;
//   * a factor is inv times an exact power of two, or fl(fl(F') * inv) with
//     F' the top limbs of F;
//   * inv = fl(fdiv(1, fl(qtop)) * (1 - 12u)), qtop = floor(q' / 2^(B-31)) in
//     [2^31, 2^32).
//
// Why the step never overshoots, and where it lands. Let u = 2^-24 (unit
// roundoff of a float) and At <= A the exact value the terms stand for (A
// without the cut-off limbs and without t times the cut-off limbs of F), so
// A - At < E, E = 2^L + t_max * 2^L', L and L' the weights of the lowest limb
// kept of A and of F. Rounding errors, as factors:
//   fl(qtop)                 1 +- u
//   fdiv(1, .)               1 +- 4u (__fdividef is specified to 2 ulp on the
//                            device; the host is more accurate)
//   bias multiplication      1 +- u
//   within a term            at most three roundings: the integer to float
//                            (none for limbs below 2^24), fl(F') and its
//                            product with inv, the term's product
//   the summation            at most two roundings (the terms are >= 0)
// with at most five roundings on any path from an integer to est, and
// q' / (qtop * 2^(B-31)) in [1, 1 + 2^-31). Altogether
//   est = (At / q') * (1 - 12u) * F,   1 - 11.01u <= F <= 1 + 11.01u,
// so est < At / q' <= A / q' (the deliberate bias 12u exceeds every upward
// error) and d = trunc(est) <= floor(A / q'): A never becomes negative. On the
// other side est >= (At / q') * (1 - 23.01u), hence
//   A_new < q' + E + 23.01u * bound.
// A fused multiply-add (nvcc contracts where it can) only removes roundings.
// This holds whatever the last bits of the float results are, within the
// bounds above. With E + 23.01u * bound <= 2^B <= q' the step leaves A < 2 q'
// and one conditional subtraction of q' completes the reduction. The digit
// fits a word as long as bound / 2^B <= 2^(digit bits), since
// d <= est < A / q' < bound / 2^B.
#pragma once

#include "platform/device_compat.h"

namespace trifex::quotient_estimate {

// The reciprocal the kernels use: fdiv(1, x). Correctness must not depend on
// its last bits (see above), which tests check by substituting reciprocals
// that are off by as much as the device's __fdividef may be.
struct fast_reciprocal {
  TRIFEX_HD float operator()(float x) const { return __fdividef(1.0f, x); }
};

// 2^-24.
constexpr double kRoundoff = 1.0 / 16777216.0;
// Largest shortfall of the estimate below the true quotient, relative.
constexpr double kShortfall = 23.01 * kRoundoff;
// The bias that keeps every estimate below the true quotient: 1 - 12u,
// exactly representable.
constexpr float kInverseBias = 1.0f - 12.0f / 16777216.0f;

__host__ __device__ constexpr double pow2(int e) {
  double r = 1.0;
  for (; e > 0; --e) r *= 2.0;
  for (; e < 0; ++e) r *= 0.5;
  return r;
}

__host__ __device__ constexpr float pow2f(int e) {
  float r = 1.0f;
  for (; e > 0; --e) r *= 2.0f;
  for (; e < 0; ++e) r *= 0.5f;
  return r;
}

// Smallest n >= 0 with bound <= 2^n: a value below bound fits in n bits.
__host__ __device__ constexpr int bits_below(double bound) {
  int n = 0;
  for (double p = 1.0; p < bound; p *= 2.0) ++n;
  return n;
}

// Limbs of limb_bits bits a value below bound can occupy.
__host__ __device__ constexpr int limbs_below(double bound, int limb_bits) {
  return (bits_below(bound) + limb_bits - 1) / limb_bits;
}

// What a quotient step on A < bound leaves above q' (see above): cut-off
// part E plus the relative shortfall, with a margin for the rounding of this
// double arithmetic itself.
__host__ __device__ constexpr double step_excess(double bound, double cut_off) {
  return (cut_off + kShortfall * bound) * (1.0 + 1e-9);
}

// True when one quotient step takes any A < bound below 2 q' with a digit of
// at most digit_bits bits.
__host__ __device__ constexpr bool step_completes(double bound, double cut_off, int b, int digit_bits) {
  return bound <= pow2(b + digit_bits) && step_excess(bound, cut_off) <= pow2(b);
}

// A value below `bound` is folded at bit p: A mod 2^p + floor(A / 2^p) *
// (2^p mod q'), with 2^p mod q' < 2^(b+1). The bound after folding:
__host__ __device__ constexpr double fold_bound(double bound, int p, int b) {
  return pow2(p) + bound / pow2(p) * pow2(b + 1);
}

// The fold position in [lo, hi) that gives the smallest bound.
__host__ __device__ constexpr int best_fold(double bound, int b, int lo, int hi) {
  int best = lo;
  for (int p = lo + 1; p < hi; ++p)
    if (fold_bound(bound, p, b) < fold_bound(bound, best, b)) best = p;
  return best;
}

}  // namespace trifex::quotient_estimate
