// The host-native factor test against GMP: the Montgomery steps one by one
// with near-maximal operands, then whole batches through every path this CPU
// can run, with divisors of known and constructed size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernels/host_native/host_native.h"
#include "kernels/host_native/montgomery_avx2.h"
#include "kernels/host_native/montgomery_scalar.h"
#include "kernels/host_native/paths.h"
#include "kernels/host_native/set_bits.h"
#include "support/barrett_test_support.h"
#include "support/host_native_oracle.h"
#include "support/oracle.h"
#include "support/u128_oracle.h"

namespace trifex::host_native {
namespace {

using test::big;
using test::from_u128;
using test::gmp_divides;
using test::times_inverse_power;
using test::mod;
using test::to_u128;
using test::kernel_cases::load_known_factors;
using test::kernel_cases::pair_products;
using test::kernel_cases::power_of_two;

// Two zero-padded 64-bit halves, so the text has a fixed width: 2 + 32 digits and the terminator
// need 35 of the 40 bytes.
std::string hex(u128 x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0x%016llx%016llx", static_cast<unsigned long long>(x >> 64),
                static_cast<unsigned long long>(x));
  return buf;
}

// An odd q with exactly `bits` bits; `top` picks the top end of that range
// (all ones below the leading bit but a few random low ones).
u128 odd_with_bits(std::mt19937_64& rng, int bits, bool top) {
  u128 q = (static_cast<u128>(rng()) << 64) | rng();
  // Shifting a 128-bit value by 128 is undefined, so the full width skips the mask. Callers pass
  // bits >= 1, since the leading bit below is set at bits - 1.
  if (bits < 128) q &= (u128{1} << bits) - 1;
  // Sets everything from bit 8 up and leaves the low 8 bits random. The mask has to follow, to cut
  // the ones back to the width: for 17 bits, bits 8 to 16 stay set.
  if (top) q |= ~u128{0} << 8;
  if (bits < 128) q &= (u128{1} << bits) - 1;
  // Without the forced leading bit a random q could be narrower than asked. With the low bit set
  // as well, a width of 2 can only give 3.
  q |= u128{1} << (bits - 1);
  return q | 1;
}

big square(const big& x) {
  big r;
  mpz_mul(r.get(), x.get(), x.get());
  return r;
}

// Operands a step must take: the extremes of its input range and random ones.
std::vector<u128> operands_below(std::mt19937_64& rng, u128 limit, int random_count) {
  // A limit of at least 3 keeps all seven fixed values in range. For limit 3 they are 0, 1, 2, 2,
  // 1, 1, 2; such repeats do no harm. The list length depends only on random_count, which lets the
  // vector test index four lists in step.
  std::vector<u128> xs = {0, 1, 2, limit - 1, limit - 2, limit >> 1, (limit >> 1) + 1};
  for (int i = 0; i < random_count; ++i) xs.push_back(((static_cast<u128>(rng()) << 64) | rng()) % limit);
  return xs;
}

// A divisor width to draw from, passed on to odd_with_bits; top asks for values just below 2^bits,
// where carries and bounds are tightest.
struct width_case {
  int bits;
  bool top;
};

// ---- the scalar steps -----------------------------------------------------

TEST(HostNativeScalarSteps, OneWordSquareHalveAndFinalCheckAreExactModQ) {
  // A constant seed per test keeps the operands the same from run to run, so a failure can be
  // repeated.
  std::mt19937_64 rng(11);
  const width_case cases[] = {{2, false},  {3, false},  {17, false}, {17, true}, {32, true}, {33, false},
                              {52, true},  {62, false}, {62, true},  {63, true}, {64, false}, {64, true}};
  for (const width_case& c : cases) {
    for (int trial = 0; trial < 6; ++trial) {
      const u64 q = static_cast<u64>(odd_with_bits(rng, c.bits, c.top));
      if (q == 1) continue;
      const one_word_modulus m = make_one_word(q);
      const big bq(q);
      // Here the limit is q itself, not 2 q: one-word residues are kept fully reduced, which is
      // what lets q use all 64 bits.
      for (u128 x128 : operands_below(rng, q, 40)) {
        const u64 x = static_cast<u64>(x128);
        SCOPED_TRACE("q=" + hex(q) + " x=" + hex(x));
        // In Montgomery form a value a is held as a * 2^64 mod q. Squaring the form gives a^2 *
        // 2^128, so the step has to divide by 2^64 once to return to the form of a^2.
        const u64 s = one_word_square(x, m);
        ASSERT_LT(s, q);
        ASSERT_EQ(big(s), times_inverse_power(square(big(x)), 64, bq));
        // Halving works modulo q, so an odd x has a half too: for q = 7 the half of 3 is 5. On
        // Montgomery forms it takes the form of 2^-k to that of 2^-(k+1).
        const u64 h = one_word_halve(x, m);
        ASSERT_LT(h, q);
        ASSERT_EQ(big(h), times_inverse_power(big(x), 1, bq));
        // The equality is checked in both directions, so a false positive on an ordinary operand
        // fails just as a missed one does.
        ASSERT_EQ(one_word_is_one(x, m), times_inverse_power(big(x), 64, bq) == big(1));
      }
      // The form of 1 is R mod q; the final check takes any x < R, the start
      // 2^(64-T) included.
      const u64 r_mod_q = static_cast<u64>(to_u128(mod(power_of_two(64), bq)));
      EXPECT_TRUE(one_word_is_one(r_mod_q, m)) << hex(q);
      // For the largest word the expected answer is false: (2^64 - 1) * 2^-64 is 1 - 2^-64 mod q,
      // which is 1 for no q above 1. The operand lies far above a small q, so the check has to
      // cope with unreduced input.
      EXPECT_EQ(one_word_is_one(~u64{0}, m), times_inverse_power(big(~u64{0}), 64, bq) == big(1));
    }
  }
}

// The start 2^(64-T) is the Montgomery form of 2^-T, and each squaring doubles that exponent.
// Since 2^-p = 1 mod q exactly when 2^p = 1, a chain of squarings and halvings from here decides
// divisibility.
TEST(HostNativeScalarSteps, OneWordSquareTakesTheStartValues) {
  // Starts 2^(64-T) may exceed a small q: T >= 32 keeps x^2 below R q.
  std::mt19937_64 rng(12);
  for (int bits : {2, 3, 5, 17, 33}) {
    const u64 q = static_cast<u64>(odd_with_bits(rng, bits, false));
    const one_word_modulus m = make_one_word(q);
    for (unsigned t = 32; t <= 64; ++t) {
      // T = 32 gives x = 2^32, whose square is exactly 2^64, so the result is 1. T = 64 gives x =
      // 1 and the result 2^-64 mod q.
      const u64 x = u64{1} << (64 - t);
      const u64 s = one_word_square(x, m);
      ASSERT_LT(s, q) << "q=" << q << " T=" << t;
      ASSERT_EQ(big(s), times_inverse_power(square(big(x)), 64, big(q))) << "q=" << q << " T=" << t;
    }
  }
}

// Two-word residues may lie anywhere below 2 q, so each value has two representatives. The bound
// is therefore checked on the raw result and the value only after reduction mod q.
TEST(HostNativeScalarSteps, TwoWordSquareAndHalveStayBelowTwiceQAndExact) {
  std::mt19937_64 rng(13);
  // The widest q has 126 bits, two fewer than R = 2^128. A Montgomery square of x is below x^2 / R
  // + q, and for x < 2 q that stays below 2 q when 4 q <= R.
  const width_case cases[] = {{65, false}, {65, true},  {76, true},  {77, false}, {78, true}, {79, false},
                              {95, true},  {96, false}, {96, true},  {104, true}, {126, true}};
  for (const width_case& c : cases) {
    for (int trial = 0; trial < 6; ++trial) {
      const u128 q = odd_with_bits(rng, c.bits, c.top);
      const two_word_modulus m = make_two_word(q);
      const big bq = from_u128(q);
      for (u128 x : operands_below(rng, 2 * q, 40)) {
        SCOPED_TRACE("q=" + hex(q) + " x=" + hex(x));
        const u128 s = two_word_square(x, m);
        ASSERT_LT(s, 2 * q);
        ASSERT_EQ(mod(from_u128(s), bq), times_inverse_power(square(from_u128(x)), 128, bq));
        const u128 h = two_word_halve(x, m);
        ASSERT_LT(h, 2 * q);
        ASSERT_EQ(mod(from_u128(h), bq), times_inverse_power(from_u128(x), 1, bq));
        ASSERT_EQ(two_word_is_one(x, m), times_inverse_power(from_u128(x), 128, bq) == big(1));
      }
      // The form of 1 has both representatives, r and r + q, below 2 q. A final check that
      // compared with only one of them would miss divisors.
      const u128 r_mod_q = to_u128(mod(power_of_two(128), bq));
      EXPECT_TRUE(two_word_is_one(r_mod_q, m)) << hex(q);
      EXPECT_TRUE(two_word_is_one(r_mod_q + q, m)) << hex(q);
      // The starts run from 2^96 down to 2^64 and can exceed 2 q for a 65-bit q, outside the range
      // of the loop above. The squares are at most 2^192, still below R q because q is above 2^64,
      // so the result is again below 2 q.
      for (unsigned t = 32; t <= 64; ++t) {
        const u128 x = u128{1} << (128 - t);
        const u128 s = two_word_square(x, m);
        ASSERT_LT(s, 2 * q) << hex(q) << " T=" << t;
        ASSERT_EQ(mod(from_u128(s), bq), times_inverse_power(square(from_u128(x)), 128, bq));
      }
    }
  }
}

// The plan takes the longest leading part of the exponent that is at most 64 and leaves one step
// for each remaining bit, so start = exponent >> steps.
TEST(HostNativeScalarSteps, PlanSplitsTheExponentBelowItsLeadingBits) {
  struct plan_case {
    uint32_t exponent;
    unsigned start;
    int steps;
  };
  // 65 is 1000001 in binary: it is just too large for a start, so the last bit becomes a step and
  // 32 remains. For 100003, a shift by 10 leaves 97, still too large, and a shift by 11 leaves 48.
  // The two largest exponents differ only in low bits and share a plan.
  const plan_case cases[] = {{1, 1, 0},       {64, 64, 0},     {65, 32, 1},           {129, 64, 1},
                             {100003, 48, 11}, {66362159, 63, 20}, {4294967291u, 63, 26}, {4294967295u, 63, 26}};
  for (const plan_case& c : cases) {
    const exponent_plan plan = make_plan(c.exponent);
    EXPECT_EQ(plan.start, c.start) << c.exponent;
    EXPECT_EQ(plan.steps, c.steps) << c.exponent;
  }
}

// ---- the vector steps -------------------------------------------------------

#if defined(__x86_64__)

struct vec_results {
  // Results by lane. halve_then_square feeds the square the limbs exactly as the halving left
  // them, and ones holds one bit per lane, lane 0 lowest.
  u128 square[4], halve[4], halve_then_square[4];
  int ones = 0;
};

// Limbs may come back above 30 bits (after a halving): values are read back
// as sums.
template <int N>
TRIFEX_AVX2_INLINE void read_lanes(const __m256i (*v)[N], u128* out) {
  // The aligned store needs 32-byte alignment. The array is indexed by limb first and lane second,
  // the layout of the vectors themselves.
  alignas(32) u64 limbs[N][4];
  for (int i = 0; i < N; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(limbs[i]), v[0][i]);
  for (int lane = 0; lane < 4; ++lane) {
    out[lane] = 0;
    // Adding keeps the carry of an oversized limb, where OR could lose it: limbs 2^30 + 1 and 1
    // above it make 2 * 2^30 + 1, while OR would give 2^30 + 1.
    for (int i = N - 1; i >= 0; --i) out[lane] = (out[lane] << kLimbBits) + limbs[i][lane];
  }
}

// One vector of four lanes through each step.
template <int N>
TRIFEX_AVX2_FN vec_results run_vec_steps(const u128* q, const u128* x) {
  const vec_modulus<N> m = make_vec_modulus<N>(q);
  alignas(32) u64 limbs[N][4];
  for (int lane = 0; lane < 4; ++lane) {
    u128 v = x[lane];
    for (int i = 0; i < N; ++i) {
      // The lower limbs are cut to kLimbBits, but the top limb keeps all that is left, so an
      // operand too wide for its limbs is not silently truncated to the limb size.
      limbs[i][lane] = i + 1 < N ? static_cast<u64>(v) & kLimbMask : static_cast<u64>(v);
      v >>= kLimbBits;
    }
  }
  __m256i in[1][N];
  for (int i = 0; i < N; ++i) in[0][i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(limbs[i]));
  vec_results r;
  __m256i work[1][N];
  // The steps work in place, so each starts from a fresh copy; in stays unchanged for the final
  // check at the end.
  for (int i = 0; i < N; ++i) work[0][i] = in[0][i];
  vec_square<N, 1>(work, &m);
  read_lanes<N>(work, r.square);
  for (int i = 0; i < N; ++i) work[0][i] = in[0][i];
  vec_halve<N, 1>(work, &m);
  read_lanes<N>(work, r.halve);
  // No reload here on purpose: the square must accept a halving's output directly, without its
  // limbs being normalised first.
  vec_square<N, 1>(work, &m);
  read_lanes<N>(work, r.halve_then_square);
  r.ones = vec_is_one<N>(in[0], m);
  return r;
}

// Checks one limb count against GMP. The four lanes carry different divisors and operands, so a
// result that leaks into another lane shows up as a wrong value. The Montgomery radix is 2^w with
// w = 30 N, not a multiple of 64 as in the scalar code.
template <int N>
void check_vec_steps(const width_case* cases, std::size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const int w = kLimbBits * N;
  for (std::size_t c = 0; c < count; ++c) {
    for (int trial = 0; trial < 4; ++trial) {
      u128 q[4];
      for (u128& v : q) v = odd_with_bits(rng, cases[c].bits, cases[c].top);
      // Lane l takes operand l, 4 + l, ...: extremes and random values below 2 q.
      std::vector<u128> xs[4];
      for (int lane = 0; lane < 4; ++lane) {
        xs[lane] = operands_below(rng, 2 * q[lane], 24);
        const big r_mod_q = mod(power_of_two(w), from_u128(q[lane]));
        // Both representatives of 1 are added by hand, because random operands would practically
        // never hit the case where vec_is_one answers yes.
        xs[lane].push_back(to_u128(r_mod_q));
        xs[lane].push_back(to_u128(r_mod_q) + q[lane]);
      }
      // The four lists have equal length, 7 fixed, 24 random and 2 forms of 1, so one index serves
      // all lanes.
      for (std::size_t k = 0; k < xs[0].size(); ++k) {
        const u128 x[4] = {xs[0][k], xs[1][k], xs[2][k], xs[3][k]};
        const vec_results r = run_vec_steps<N>(q, x);
        for (int lane = 0; lane < 4; ++lane) {
          SCOPED_TRACE("limbs " + std::to_string(N) + " q=" + hex(q[lane]) + " x=" + hex(x[lane]));
          const big bq = from_u128(q[lane]);
          const big bx = from_u128(x[lane]);
          ASSERT_LT(r.square[lane], 2 * q[lane]);
          ASSERT_EQ(mod(from_u128(r.square[lane]), bq), times_inverse_power(square(bx), w, bq));
          ASSERT_LT(r.halve[lane], 2 * q[lane]);
          // Reused as the reference for halve_then_square: the square of the exact half, divided
          // by 2^w.
          const big half = times_inverse_power(bx, 1, bq);
          ASSERT_EQ(mod(from_u128(r.halve[lane]), bq), half);
          ASSERT_LT(r.halve_then_square[lane], 2 * q[lane]);
          ASSERT_EQ(mod(from_u128(r.halve_then_square[lane]), bq), times_inverse_power(square(half), w, bq));
          ASSERT_EQ((r.ones >> lane) & 1, times_inverse_power(bx, w, bq) == big(1) ? 1 : 0);
        }
      }
    }
  }
}

TEST(HostNativeVectorSteps, ThreeAndFourLimbsAreExactAndStayBelowTwiceQ) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  // The last widths are the limits: 88 = 3 * 30 - 2 and 118 = 4 * 30 - 2 leave the two spare bits
  // that keep 4 q below 2^w. A wider q would break the bound of 2 q on a square.
  const width_case three[] = {{20, false}, {40, true}, {64, true}, {65, false}, {76, true},
                              {77, false}, {87, true}, {88, false}, {88, true}};
  check_vec_steps<3>(three, std::size(three), 21);
  const width_case four[] = {{64, false}, {88, true}, {89, false}, {90, true}, {91, false},
                             {96, true},  {97, false}, {117, true}, {118, true}};
  check_vec_steps<4>(four, std::size(four), 22);
}

// The largest limbs a halving leaves (1.5 * 2^30 - 1 below the top limb) fill
// the columns of a square closest to 2^64; the congruence must survive them.
template <int N>
TRIFEX_AVX2_FN void square_raw_limbs(const u128* q, const u64 (*limbs)[4], u128* out) {
  const vec_modulus<N> m = make_vec_modulus<N>(q);
  __m256i x[1][N];
  // The caller's array is only aligned for u64, so this load must be the unaligned one.
  for (int i = 0; i < N; ++i) x[0][i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(limbs[i]));
  vec_square<N, 1>(x, &m);
  read_lanes<N>(x, out);
}

// Builds operands limb by limb instead of splitting a number, since no split yields lower limbs
// above 30 bits.
template <int N>
void check_largest_limbs(int bits) {
  std::mt19937_64 rng(static_cast<uint64_t>(bits));
  u128 q[4];
  u64 limbs[N][4];
  for (int lane = 0; lane < 4; ++lane) {
    q[lane] = odd_with_bits(rng, bits, true);
    // Lane 0 gets 3 * 2^29 - 1 = 1610612735 and each further lane one less, so the lanes stay
    // distinguishable.
    for (int i = 0; i + 1 < N; ++i) limbs[i][lane] = (u64{3} << (kLimbBits - 1)) - 1 - static_cast<u64>(lane);
    // The top limb is that of 2 q - 1, the largest value in range. Together with the oversized
    // lower limbs the operand then exceeds 2 q - 1, which is why only the congruence is checked
    // below and not the bound on the result.
    limbs[N - 1][lane] = static_cast<u64>((2 * q[lane] - 1) >> (kLimbBits * (N - 1)));
  }
  u128 out[4];
  square_raw_limbs<N>(q, limbs, out);
  for (int lane = 0; lane < 4; ++lane) {
    // Sums the limbs from the top down, as read_lanes does, but in GMP; the loop relies on a fresh
    // big being zero.
    big x;
    for (int i = N - 1; i >= 0; --i) {
      mpz_mul_2exp(x.get(), x.get(), kLimbBits);
      mpz_add_ui(x.get(), x.get(), static_cast<unsigned long>(limbs[i][lane]));
    }
    const big bq = from_u128(q[lane]);
    EXPECT_EQ(mod(from_u128(out[lane]), bq), times_inverse_power(square(x), kLimbBits * N, bq))
        << N << " limbs, q=" << hex(q[lane]);
  }
}

TEST(HostNativeVectorSteps, ColumnsHoldTheLargestLimbsAHalvingLeaves) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  // 88 and 118 bits are the widest divisors for three and four limbs. At 96 bits the top of four
  // limbs is nearly empty, below 2^7.
  check_largest_limbs<3>(88);
  check_largest_limbs<4>(96);
  check_largest_limbs<4>(118);
}

TEST(HostNativeVectorSteps, StartValuesSquareBelowTwiceQ) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937_64 rng(23);
  for (unsigned t = 32; t <= 64; ++t) {
    u128 q3[4], q4[4];
    for (int lane = 0; lane < 4; ++lane) {
      // Widths 65, 72, 79 and 86 for three limbs and 89, 98, 107 and 116 for four, with
      // near-maximal and random divisors alternating across the lanes.
      q3[lane] = odd_with_bits(rng, 65 + lane * 7, lane % 2 == 0);
      q4[lane] = odd_with_bits(rng, 89 + lane * 9, lane % 2 == 1);
    }
    // The start is scaled to the radix in use: 2^(90-T) for three limbs and 2^(120-T) for four,
    // the form of 2^-T in each.
    const u128 x3 = u128{1} << (3 * kLimbBits - t), x4 = u128{1} << (4 * kLimbBits - t);
    const u128 xs3[4] = {x3, x3, x3, x3}, xs4[4] = {x4, x4, x4, x4};
    const vec_results r3 = run_vec_steps<3>(q3, xs3);
    const vec_results r4 = run_vec_steps<4>(q4, xs4);
    for (int lane = 0; lane < 4; ++lane) {
      ASSERT_LT(r3.square[lane], 2 * q3[lane]) << t;
      ASSERT_EQ(mod(from_u128(r3.square[lane]), from_u128(q3[lane])),
                times_inverse_power(square(from_u128(x3)), 3 * kLimbBits, from_u128(q3[lane])));
      ASSERT_LT(r4.square[lane], 2 * q4[lane]) << t;
      ASSERT_EQ(mod(from_u128(r4.square[lane]), from_u128(q4[lane])),
                times_inverse_power(square(from_u128(x4)), 4 * kLimbBits, from_u128(q4[lane])));
    }
  }
}

#endif

// ---- whole batches ----------------------------------------------------------

std::vector<arithmetic_path> runnable_paths() {
  // Scalar needs no CPU feature, so there is at least one path to run on any machine.
  std::vector<arithmetic_path> paths = {arithmetic_path::scalar};
  if (cpu_has_avx2()) paths.push_back(arithmetic_path::avx2);
  if (cpu_has_avx512_ifma()) paths.push_back(arithmetic_path::avx512);
  return paths;
}

// Runs one batch through every path and the dispatched entry point and checks
// every verdict against GMP; returns how many q divide.
int expect_verdicts_match(uint32_t exponent, const std::vector<u128>& q) {
  std::vector<uint8_t> expected(q.size());
  int divisors = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    expected[i] = gmp_divides(exponent, q[i]) ? 1 : 0;
    divisors += expected[i];
  }
  // An ASSERT leaves only this lambda, so after a mismatch the remaining paths still run and
  // report. The fill 0xAA is neither verdict, so an entry the path never wrote fails too.
  auto check = [&](const char* what, auto&& run) {
    std::vector<uint8_t> got(q.size(), 0xAA);
    run(got.data());
    for (std::size_t i = 0; i < q.size(); ++i)
      ASSERT_EQ(int{got[i]}, int{expected[i]}) << what << ": exponent " << exponent << ", q " << from_u128(q[i]).str()
                                               << " (entry " << i << " of " << q.size() << ")";
  };
  for (arithmetic_path path : runnable_paths())
    check(path_name(path),
          [&](uint8_t* out) { find_divisors_on(path, exponent, q.data(), static_cast<int>(q.size()), out); });
  check("find_divisors", [&](uint8_t* out) { find_divisors(exponent, q.data(), static_cast<int>(q.size()), out); });
#if defined(__x86_64__)
  // The AVX2 path in both shapes below 2^64, whichever this CPU runs.
  if (cpu_has_avx2()) {
    // Run directly, because the dispatched call uses just one of the two shapes and the other
    // would go unchecked on this CPU.
    for (bool scalar_below_2_64 : {false, true})
      check(scalar_below_2_64 ? "avx2, scalar below 2^64" : "avx2, mixed groups below 2^64", [&](uint8_t* out) {
        find_divisors_avx2(exponent, q.data(), static_cast<int>(q.size()), out, scalar_below_2_64);
      });
  }
#endif
  // The count comes from GMP, not from the paths. Callers use it to make sure that their batch
  // really contained divisors.
  return divisors;
}

// Known factors of each exponent, the products of two of them, and the
// neighbours q +- 2 of each (next odd numbers, almost never divisors).
TEST(HostNativeBatches, KnownFactorsAndTheirProducts) {
  int divisors = 0;
  test::for_each_known_factor_batch(
      [&](uint32_t exponent, const std::vector<u128>& q) { divisors += expect_verdicts_match(exponent, q); });
  EXPECT_GT(divisors, 1000);
}

// 2^a - 1 divides 2^(a m) - 1 and 2^a + 1 divides 2^(2 a m) - 1: divisors
// right below and above each word and limb boundary, for many exponent bit
// patterns.
TEST(HostNativeBatches, DivisorsAtWordAndLimbBoundaries) {
  const int widths[] = {17, 26, 31, 32, 33, 39, 52, 53, 62, 63, 64, 65, 75, 76, 77, 78, 79, 87, 88, 89, 90, 91, 94, 95};
  const uint32_t multipliers[] = {1, 3, 1001, 65537, 1000003, 22541353};
  // For a = 17 and multiplier 1, 2^17 - 1 divides 2^17 - 1 itself. At the doubled exponent 34,
  // 2^34 - 1 = (2^17 - 1)(2^17 + 1), so both numbers divide, hence at least 1 and at least 2
  // below.
  for (int a : widths) {
    const u128 below = (u128{1} << a) - 1;
    const u128 above = (u128{1} << a) + 1;
    for (uint32_t mult : multipliers) {
      // Computed in 64 bits so that an oversized product is skipped, not wrapped to an exponent
      // these divisors do not fit. The largest here, 2 * 95 * 22541353 = 4282857070, just fits 32
      // bits; wider entries would be dropped.
      const uint64_t e1 = static_cast<uint64_t>(a) * mult;
      const uint64_t e2 = 2 * e1;
      if (e1 <= 0xFFFFFFFFu) {
        EXPECT_GE(expect_verdicts_match(static_cast<uint32_t>(e1), {below, below - 2, above}), 1);
      }
      if (e2 <= 0xFFFFFFFFu) {
        EXPECT_GE(expect_verdicts_match(static_cast<uint32_t>(e2), {above, below, above + 2}), 2);
      }
    }
  }
}

// A divisor at every position of a batch of candidates of its own width, so
// that it passes through each lane of each vector and each scalar slot of a
// group, and through the padding of a short last group.
TEST(HostNativeBatches, ADivisorInEverySlotOfAGroup) {
  std::mt19937_64 rng(18);
  struct slot_case {
    int a;          // q = 2^a - 1, or 2^a + 1
    bool plus_one;  // divides 2^(2 a m) - 1 instead of 2^(a m) - 1
    uint32_t m;
  };
  const slot_case cases[] = {{33, true, 1000003},  {63, false, 3000017}, {65, true, 1000003}, {75, false, 4000037},
                             {87, false, 4000037}, {88, true, 1000003},  {95, false, 2000003}};
  for (const slot_case& c : cases) {
    const u128 d = c.plus_one ? (u128{1} << c.a) + 1 : (u128{1} << c.a) - 1;
    const uint32_t exponent = (c.plus_one ? 2 : 1) * static_cast<uint32_t>(c.a) * c.m;
    // 13 and 29 are multiples of neither 4 nor 8, so vectors of either lane count leave a partly
    // filled last one. Size 1 is a batch that is almost all padding.
    for (int size : {1, 13, 29}) {
      for (int pos = 0; pos < size; ++pos) {
        std::vector<u128> q;
        // 2^a + 1 is one bit wider than 2^a - 1. The fillers take the divisor's exact width, so a
        // choice of arithmetic by width treats them alike.
        const int bits = c.a + (c.plus_one ? 1 : 0);
        for (int i = 0; i < size; ++i) q.push_back(i == pos ? d : odd_with_bits(rng, bits, false));
        EXPECT_GE(expect_verdicts_match(exponent, q), 1) << from_u128(d).str() << " at " << pos << " of " << size;
      }
    }
  }
}

// Batches of odd sizes with magnitudes mixed across every path's ranges, so
// each group of a path meets padding, neighbours of other widths, q = 1 and
// the known divisors at shuffled places.
TEST(HostNativeBatches, MixedMagnitudesAndOddSizes) {
  std::mt19937_64 rng(17);
  const std::vector<test::kernel_cases::known_divisor> known = load_known_factors("E");
  const std::vector<test::kernel_cases::known_divisor> products = pair_products(known, power_of_two(96));
  // An exponent with a product has at least two known factors, so with the product itself at least
  // three divisors are available.
  const uint32_t p = products.front().exponent;
  std::vector<u128> divisors;
  for (const auto& d : known)
    if (d.exponent == p) divisors.push_back(to_u128(d.q));
  for (const auto& d : products)
    if (d.exponent == p) divisors.push_back(to_u128(d.q));
  ASSERT_GE(divisors.size(), 3u);
  // 255, 256 and 257 straddle a power of two, and the small sizes leave groups mostly empty.
  for (int size : {1, 3, 7, 255, 256, 257, 1000}) {
    std::vector<u128> q;
    for (int i = 0; i < size; ++i) {
      // On average one entry in eight is a divisor, one is 1, and the rest are random odd numbers
      // of 17 to 96 bits.
      switch (rng() % 8) {
        case 0:
          q.push_back(divisors[rng() % divisors.size()]);
          break;
        case 1:
          q.push_back(1);
          break;
        default:
          q.push_back(odd_with_bits(rng, 17 + static_cast<int>(rng() % 80), rng() % 4 == 0));
      }
    }
    // Overwriting the last entry guarantees a divisor even for size 1 and puts it where a short
    // last group ends. The index varies with the size, so different divisors land there.
    q.back() = divisors[static_cast<std::size_t>(size) % divisors.size()];
    EXPECT_GE(expect_verdicts_match(p, q), 1) << size;
  }
}

TEST(HostNativeBatches, ExponentsAcrossTheirRange) {
  std::mt19937_64 rng(19);
  // Factors found by trial division (pow(2, p, q) == 1 checked in integers).
  struct divisor_case {
    uint32_t exponent;
    u128 q;
  };
  // Each q is 1 modulo its exponent: 6400193 = 64 * 100003 + 1 and 8589934583 = 2 * 4294967291 +
  // 1. The exponents above 2^31 would turn negative if a path held them as signed 32-bit values.
  const std::vector<divisor_case> cases = {
      {100003, 6400193},
      {66362159, 9157977943},
      {2147483647, 295257526626031},
      {3321928097u, 41457662650561},
      {4294967279u, 862773027005521},
      {4294967291u, 8589934583},
  };
  for (const divisor_case& c : cases) {
    std::vector<u128> q = {c.q};
    // Exactly one divisor is expected per batch, so the random fillers of mixed widths must not
    // divide.
    for (int bits : {17, 40, 63, 64, 65, 76, 77, 90, 96}) q.push_back(odd_with_bits(rng, bits, rng() % 2 == 0));
    EXPECT_EQ(expect_verdicts_match(c.exponent, q), 1) << c.exponent;
  }
}

TEST(HostNativeBatches, DegenerateInputs) {
  // q = 1, even q and an empty batch give nothing; tiny exponents take no
  // squaring steps at all.
  EXPECT_EQ(expect_verdicts_match(100003, {1, 2, 0, 1ull << 40, u128{1} << 64, 3, 5}), 0);
  // With a count of zero neither pointer may be read or written.
  find_divisors(100003, nullptr, 0, nullptr);
  // Up to 64 the start alone is the answer; 65 is the first exponent with a step. The count
  // differs by exponent, so it is ignored here: at 0 all nine divide, at 11 they are 23, 89 and
  // 2047, and at 128 2^64 + 1 is among them.
  for (uint32_t e : {0u, 1u, 2u, 3u, 4u, 11u, 12u, 31u, 32u, 60u, 63u, 64u, 65u, 66u, 127u, 128u, 129u}) {
    std::vector<u128> q = {3, 7, 23, 89, 2047, 3 * 7 * 11, (u128{1} << 61) - 1, (u128{1} << 64) + 1,
                           ((u128{1} << 89) - 1)};
    expect_verdicts_match(e, q);
  }
}

TEST(HostNativeDispatch, TheSettingForcesAPathTheCpuHasAndTheCpuDecidesOtherwise) {
  const cpu_features none{false, false, 0}, avx2{true, false, 0}, ifma{true, true, 26};
  const cpu_features ifma_cpu_no_ifma_build{true, true, 26, false};  // a clang build on an IFMA CPU
  struct dispatch_case {
    const char* setting;
    cpu_features cpu;
    arithmetic_path want;
    setting_outcome outcome;
  };
  const setting_outcome followed = setting_outcome::followed, cpu_lacks = setting_outcome::cpu_lacks,
                        build_lacks = setting_outcome::build_lacks, unknown = setting_outcome::unknown_value;
  const dispatch_case cases[] = {
      {nullptr, ifma, arithmetic_path::avx512, followed},
      {nullptr, avx2, arithmetic_path::avx2, followed},
      {nullptr, none, arithmetic_path::scalar, followed},
      {nullptr, ifma_cpu_no_ifma_build, arithmetic_path::avx2, followed},
      {"", ifma, arithmetic_path::avx512, followed},
      {"scalar", ifma, arithmetic_path::scalar, followed},
      {"scalar", none, arithmetic_path::scalar, followed},
      {"avx2", ifma, arithmetic_path::avx2, followed},
      {"avx2", avx2, arithmetic_path::avx2, followed},
      {"avx512", ifma, arithmetic_path::avx512, followed},
      {"avx2", none, arithmetic_path::scalar, cpu_lacks},
      {"avx512", avx2, arithmetic_path::avx2, cpu_lacks},
      {"avx512", none, arithmetic_path::scalar, cpu_lacks},
      {"avx512", ifma_cpu_no_ifma_build, arithmetic_path::avx2, build_lacks},
      {"AVX2", avx2, arithmetic_path::avx2, unknown},
      {"sse", ifma, arithmetic_path::avx512, unknown},
  };
  for (const dispatch_case& c : cases) {
    const path_choice choice = choose_path(c.setting, c.cpu);
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " avx2=" + std::to_string(c.cpu.avx2) +
                 " ifma=" + std::to_string(c.cpu.avx512_ifma) + " ifma built=" + std::to_string(c.cpu.ifma_built));
    EXPECT_EQ(choice.path, c.want);
    EXPECT_EQ(choice.outcome, c.outcome);
  }
  // CI runs the suite once more with a forced path: there it must hold.
  const std::string setting = std::getenv("TRIFEX_HOST_SIMD") != nullptr ? std::getenv("TRIFEX_HOST_SIMD") : "";
  if (setting == "scalar") {
    EXPECT_EQ(running_path(), arithmetic_path::scalar);
  } else if (setting == "avx2" && cpu_has_avx2()) {
    EXPECT_EQ(running_path(), arithmetic_path::avx2);
  } else if (setting == "avx512" && cpu_has_avx512_ifma()) {
    EXPECT_EQ(running_path(), arithmetic_path::avx512);
  }
}

// ---- candidate lines and sieve bits ------------------------------------------

// A line through a divisor d at offset `at`: first = d - step at, step even,
// as the kernel shells' lines are (any odd first serves the arithmetic).
// Steps with low set bits, so that forming q carries between the limbs.
struct line_case {
  const char* what;
  uint32_t exponent;
  u128 divisor;
  uint64_t step;
  uint32_t at;
};

// d = 2^a - 1 divides 2^(a m) - 1, d = 2^a + 1 divides 2^(2 a m) - 1.
const line_case kLineCases[] = {
    {"one limb, below 2^48", 33u * 2 * 1000003, (u128{1} << 33) + 1, 2ull * 4620 * 1000, 100},
    {"across 2^48", 48u * 2 * 1000003, (u128{1} << 48) + 1, (uint64_t{1} << 41) + 2ull * 4620 * 1000003, 120},
    {"across 2^64", 64u * 2 * 1000003, (u128{1} << 64) + 1, (uint64_t{1} << 57) + 2ull * 4620 * 1000003, 100},
    {"across 2^76", 76u * 20000003, (u128{1} << 76) - 1, (uint64_t{1} << 45) + 2ull * 4620 * 1000003, 140},
    {"across 2^76, the divisor above", 76u * 2 * 20000003, (u128{1} << 76) + 1, (uint64_t{1} << 45) + 2ull * 4620 * 999, 140},
    {"below 2^96", 95u * 40000003, (u128{1} << 95) - 1, 2ull * 4620 * 4294967291u, 255},
    {"known factor at offset 0", 66362159u, 9157977943u, 2ull * 4620 * 66362159, 0},
};

// Each path's verdicts on the offsets of a line against GMP's.
void expect_line_verdicts(const char* what, uint32_t exponent, const candidate_line& line,
                          const std::vector<uint32_t>& offsets) {
  std::vector<uint8_t> want;
  for (uint32_t o : offsets) want.push_back(gmp_divides(exponent, line.at(o)) ? 1 : 0);
  const int n = static_cast<int>(offsets.size());
  auto check = [&](const char* path, auto&& run) {
    std::vector<uint8_t> got(offsets.size(), 0xAA);
    run(got.data());
    EXPECT_EQ(got, want) << what << ", " << path << ", " << n << " offsets";
  };
  for (arithmetic_path path : runnable_paths()) {
    check(path_name(path),
          [&](uint8_t* out) { find_divisors_on_line_on(path, exponent, line, offsets.data(), n, out); });
  }
  check("find_divisors_on_line", [&](uint8_t* out) { find_divisors_on_line(exponent, line, offsets.data(), n, out); });
}

// Offsets as a host sieve hands them over (shuffled, repeated) and as a
// device sieve does (ascending), of every group shape, on lines within one
// form and across each boundary of the forms and words; and q = 1 (k = 0).
TEST(HostNativeLines, EveryPathAgreesWithGmpOnTheQOfALine) {
  std::mt19937_64 rng(61);
  for (const line_case& c : kLineCases) {
    const candidate_line line{c.divisor - u128{c.step} * c.at, c.step};
    for (int n : {1, 7, 64, 65, 256, 300, 1000}) {
      std::vector<uint32_t> offsets(static_cast<std::size_t>(n));
      for (uint32_t& o : offsets) o = static_cast<uint32_t>(rng() % 256);
      offsets[rng() % offsets.size()] = c.at;
      EXPECT_TRUE(gmp_divides(c.exponent, line.at(c.at))) << c.what;
      expect_line_verdicts(c.what, c.exponent, line, offsets);
      std::sort(offsets.begin(), offsets.end());
      expect_line_verdicts(c.what, c.exponent, line, offsets);
    }
  }
  expect_line_verdicts("k = 0", 66362159u, candidate_line{1, 2ull * 4620 * 66362159}, {0, 0, 1, 2, 3});
}

// The candidates of sieve words: first_offset + j for bit j % 32 of word
// j / 32. Patterns that meet every edge of the decoders and the chunks:
// empty and full words (more set bits than the unrolled part writes), a
// chunk boundary in the middle of a word, a lone bit at the end of the last
// word, a divisor's bit first or last; every path against GMP, in order.
TEST(HostNativeLines, SieveBitsGiveTheDivisorsOfTheirOffsetsInOrder) {
  std::mt19937_64 rng(62);
  struct bits_case {
    const char* what;
    uint32_t word_count;
    int density_percent;  // of random bits; 0 none, 100 all
    bool divisor_last;    // the divisor's bit the last one of the range, else the first
    bool top_bit;         // bit 31 of the last word set
  };
  const bits_case cases[] = {
      {"empty words", 8, 0, false, false},     {"full words, chunk ends inside a word", 9, 100, true, true},
      {"one word", 1, 30, false, true},        {"sieve density", 512, 18, true, false},
      {"dense block", 64, 70, false, true},    {"sparse block", 512, 2, true, true},
  };
  const uint32_t first_offset = 3 * 16384;  // block 3 of a chunk
  for (const line_case& lc : kLineCases) {
    for (const bits_case& c : cases) {
      const uint32_t bits = 32 * c.word_count;
      const uint32_t planted = c.divisor_last ? bits - 1 : 0;
      // A step small enough for the divisor to sit anywhere in the range.
      const uint64_t step = static_cast<uint64_t>(lc.divisor >> 18) & ~uint64_t{1};
      const candidate_line line{lc.divisor - u128{step} * (first_offset + planted), step};
      std::vector<uint32_t> words(c.word_count, 0);
      for (uint32_t j = 0; j < bits; ++j) {
        if (static_cast<int>(rng() % 100) < c.density_percent) words[j / 32] |= 1u << (j % 32);
      }
      words[planted / 32] |= 1u << (planted % 32);
      if (c.top_bit) words.back() |= 1u << 31;
      std::vector<uint32_t> want;
      for (uint32_t j = 0; j < bits; ++j) {
        if (((words[j / 32] >> (j % 32)) & 1u) != 0 && gmp_divides(lc.exponent, line.at(first_offset + j))) {
          want.push_back(first_offset + j);
        }
      }
      ASSERT_FALSE(want.empty()) << lc.what << ", " << c.what;
      struct collected {
        std::vector<uint32_t> offsets;
        static void add(void* self, uint32_t offset) { static_cast<collected*>(self)->offsets.push_back(offset); }
      };
      auto check = [&](const char* path, auto&& run) {
        collected got;
        run(&got);
        EXPECT_EQ(got.offsets, want) << lc.what << ", " << c.what << ", " << path;
      };
      for (arithmetic_path path : runnable_paths()) {
        check(path_name(path), [&](collected* got) {
          find_divisors_in_bits_on(path, lc.exponent, line, words.data(), c.word_count, first_offset, &collected::add,
                                   got);
        });
      }
      check("find_divisors_in_bits", [&](collected* got) {
        find_divisors_in_bits(lc.exponent, line, words.data(), c.word_count, first_offset, &collected::add, got);
      });
    }
  }
}

// Every decoder this CPU runs cuts the same chunks as a plain walk over the
// bits: word counts odd and even (the VBMI2 decoder takes words in pairs and
// a lone last word alone), densities from none to all (more than 32 set bits
// in a pair), bit 31 of a pair's first word and bit 0 of its second.
TEST(HostNativeLines, EveryBitDecoderCutsTheChunksOfAPlainWalk) {
  using chunks = std::vector<std::vector<uint32_t>>;
  const auto decoded = [](auto decoder, const std::vector<uint32_t>& words, uint32_t first_offset) {
    chunks got;
    for_each_bits_chunk<decltype(decoder)>(words.data(), static_cast<uint32_t>(words.size()), first_offset,
                                           [&](const uint32_t* offsets, int n) { got.emplace_back(offsets, offsets + n); });
    return got;
  };
  std::mt19937_64 rng(64);
  const uint32_t first_offset = 5 * 16384;
  for (const uint32_t word_count : {1u, 2u, 3u, 9u, 64u, 512u, 513u}) {
    for (const int density_percent : {0, 2, 18, 50, 70, 100}) {
      std::vector<uint32_t> words(word_count, 0);
      for (uint32_t j = 0; j < 32 * word_count; ++j) {
        if (static_cast<int>(rng() % 100) < density_percent) words[j / 32] |= 1u << (j % 32);
      }
      words[0] |= 1u << 31;
      if (word_count > 1) words[1] |= 1u;
      chunks want(1);
      for (uint32_t j = 0; j < 32 * word_count; ++j) {
        if (((words[j / 32] >> (j % 32)) & 1u) == 0) continue;
        if (want.back().size() == static_cast<size_t>(kBitsChunk)) want.emplace_back();
        want.back().push_back(first_offset + j);
      }
      const std::string what = std::to_string(word_count) + " words, " + std::to_string(density_percent) + " %";
      EXPECT_EQ(decoded(scalar_bit_decoder{}, words, first_offset), want) << what << ", scalar";
#if defined(__x86_64__)
      if (cpu_has_avx2()) {
        EXPECT_EQ(decoded(avx2_bit_decoder{}, words, first_offset), want) << what << ", avx2";
      }
      if (cpu_has_avx512_ifma()) {
        EXPECT_EQ(decoded(avx512_bit_decoder{}, words, first_offset), want) << what << ", vpcompressd";
      }
      if (cpu_has_avx512_vbmi2()) {
        EXPECT_EQ(decoded(avx512_vbmi2_bit_decoder{}, words, first_offset), want) << what << ", vpcompressb";
      }
#endif
    }
  }
}

}  // namespace
}  // namespace trifex::host_native
