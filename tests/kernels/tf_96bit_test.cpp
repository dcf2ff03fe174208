#include "kernels/tf_96bit.cuh"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernels/exponent_preprocess.h"
#include "kernels/factor_kernels.h"
#include "kernels/k_base.h"
#include "kernels/params.h"
#include "support/kernel_launch_support.h"
#include "support/oracle.h"

namespace trifex {
namespace {

using test::big;
using test::from_int96;
using test::to_int96;
using namespace test::kernel_cases;
using namespace test::kernel_launch;

// The kernels' per-candidate routine (SKEW 0: as built; 1 or -1: with a
// reciprocal skewed up or down).
template <int BITS, int SKEW = 0>
big residue96(uint32_t p, int bit_min, const big& q) {
  int shiftcount = 0;
  const int192 b_preinit = compute_b_preinit32(p, bit_min, &shiftcount);
  if constexpr (SKEW == 0) return from_int96(tf96::pow2_mod_any<BITS>(p, to_int96(q), shiftcount, b_preinit));
  return from_int96(tf96::pow2_mod_any<BITS>(p, to_int96(q), shiftcount, b_preinit, skewed_reciprocal{SKEW}));
}

// The three-word arithmetic alone, which the kernels use from 2^64 up.
template <int BITS>
big residue96_three_words(uint32_t p, int bit_min, const big& q) {
  int shiftcount = 0;
  const int192 b_preinit = compute_b_preinit32(p, bit_min, &shiftcount);
  return from_int96(tf96::pow2_mod<BITS>(p, to_int96(q), shiftcount, b_preinit));
}

const kernel_under_test kKernels[] = {
    {"trifex_75", 75, KERNEL_75BIT_MUL32, residue96<75>},
    {"trifex_95", 95, KERNEL_95BIT_MUL32, residue96<95>},
};

// Small, large, all-ones and irregular bit patterns: shiftcount runs from 7
// (100003 at the highest levels) to 27 (4294967291 at the lowest).
const uint32_t kExponents[] = {100003u, 1000003u, 66362159u, 2147483647u, 3321928097u, 4294967291u};

class Kernel96 : public ::testing::TestWithParam<kernel_under_test> {};

TEST_P(Kernel96, ResidueEqualsGmpAtEveryLevel) {
  const kernel_under_test& kernel = GetParam();
  std::mt19937_64 rng(0x96000 + kernel.bit_max);
  residue_check check(kernel);
  for (uint32_t p : kExponents) sweep_levels(kernel, p, rng, check);
  check.expect_none();
  EXPECT_GT(check.checked(), 3000);
}

// k = 0 (q = 1: residue 0, never a factor), the largest k an assignment
// allows and k past 2^64 (the largest k_base plus the largest offset) where
// the kernel's range reaches them, and the top of the range.
TEST_P(Kernel96, ResidueAtExtremeK) {
  const kernel_under_test& kernel = GetParam();
  const big k_assignment_max(static_cast<uint64_t>(std::ldexp(std::pow(2.0L, 0.9L), 63)));
  const big k_past_64 = plus(big(~uint64_t{0}), big(uint64_t{0xFFFFFFFFu} * NUM_CLASSES));
  residue_check check(kernel);
  for (uint32_t p : kExponents) {
    check.candidate(p, kernel.bit_max - 1, k_past_64);
    const big zero(uint64_t{0});
    check.value(p, 17, big(uint64_t{1}), &zero);
    const big top_k = last_k_below(p, range_end(kernel));
    check.candidate(p, kernel.bit_max - 1, top_k);
    if (less(k_assignment_max, top_k)) {
      check.candidate(p, bit_length(candidate_of(p, k_assignment_max)) - 1, k_assignment_max);
    }
  }
  check.expect_none();
}

// Primes and products of two prime factors of one M(p) (composite q are not
// removed by the sieve) divide their Mersenne number: residue exactly 1.
TEST_P(Kernel96, KnownDivisorsHaveResidueOne) {
  const kernel_under_test& kernel = GetParam();
  const std::vector<known_divisor> divisors = divisors_in_range(kernel, 0);
  residue_check check(kernel);
  const big one(uint64_t{1});
  int wide = 0;
  for (const known_divisor& d : divisors) {
    check.value(d.exponent, bit_length(d.q) - 1, d.q, &one);
    wide += bit_length(d.q) > 64;
  }
  check.expect_none();
  EXPECT_GT(wide, 100) << "composites above 64 bits";
}

// ---- launches on the host device ------------------------------------------------

// Divisors spread over the kernel's levels, one grid each, all on streams of
// their own into one result buffer: each is reported once, nothing else is.
TEST_P(Kernel96, LaunchReportsDivisorsAndNothingElse) {
  expect_launches_report_divisors_and_nothing_else(GetParam(), GetParam().bit_max);
}

// Ten factors fill every slot; beyond ten only the count grows, also when
// several streams write the buffer at once.
TEST_P(Kernel96, ResultBufferKeepsTenAndCountsAll) {
  const kernel_under_test& kernel = GetParam();
  const std::vector<known_divisor> divisors = divisors_in_range(kernel, 60, true);
  ASSERT_FALSE(divisors.empty());
  const known_divisor& d = divisors.back();
  const int bit_min = bit_length(d.q) - 1;
  expect_result_buffer_keeps_ten_and_counts_all(kernel, d.exponent, to_u64(d.k), d.q.str(), bit_min);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Kernel96, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<kernel_under_test>& info) { return info.param.name; });

// The device's __fdividef may be 2 ulp off; the host's is nearly exact. With
// reciprocals skewed that far either way every residue must stay exact.
TEST(Kernel96Estimate, ExactWithReciprocalsSkewedAsOnTheDevice) {
  const kernel_under_test skewed[] = {
      {"trifex_75, reciprocal high", 75, 0, residue96<75, 1>},
      {"trifex_75, reciprocal low", 75, 0, residue96<75, -1>},
      {"trifex_95, reciprocal high", 95, 0, residue96<95, 1>},
      {"trifex_95, reciprocal low", 95, 0, residue96<95, -1>},
  };
  for (const kernel_under_test& kernel : skewed) {
    std::mt19937_64 rng(0x5E96 + kernel.bit_max);
    residue_check check(kernel);
    for (uint32_t p : kExponents) sweep_levels(kernel, p, rng, check);
    const big one(uint64_t{1});
    for (const known_divisor& d : divisors_in_range(kernel, 60)) check.value(d.exponent, bit_length(d.q) - 1, d.q, &one);
    check.expect_none();
  }
}

// Below 2^64 the kernels switch to two words; the three-word arithmetic is
// exact there as well (every q from 1 up), which the sweep checks directly.
TEST(Kernel96ThreeWords, ExactBelow64Bits) {
  const kernel_under_test direct[] = {
      {"trifex_75, three words", 75, 0, residue96_three_words<75>},
      {"trifex_95, three words", 95, 0, residue96_three_words<95>},
  };
  for (const kernel_under_test& kernel : direct) {
    std::mt19937_64 rng(0x3396 + kernel.bit_max);
    residue_check check(kernel);
    for (uint32_t p : {100003u, 4294967291u}) sweep_levels(kernel, p, rng, check);
    check.expect_none();
  }
}

// q = 2 * (k_base + offset * NUM_CLASSES) * p + 1, also where k passes 2^64.
// A group of lanes (how the host device runs the kernels) gives every
// candidate its own residue, whether the lanes share their arithmetic and run
// as one loop, or differ (two words below 2^64, one bit lower below 2^75)
// and run one by one.
template <int BITS>
void expect_lanes_agree_with_gmp(int bit_min, const std::vector<std::array<int, 3>>& groups) {
  std::mt19937_64 rng(0x9600 + BITS);
  for (uint32_t p : {100003u, 66362159u, 4294967291u}) {
    int shiftcount = 0;
    const int192 b_preinit = compute_b_preinit32(p, bit_min, &shiftcount);
    for (const std::array<int, 3>& bits : groups) {
      for (int round = 0; round < 20; ++round) {
        big q[3];
        int96 in[3];
        for (int l = 0; l < 3; ++l) {
          q[l] = random_candidate_with_bits(p, bits[l], rng);
          in[l] = to_int96(q[l]);
        }
        int96 three[3];
        tf96::pow2_mod_lanes<BITS, 3>(p, in, shiftcount, b_preinit, three);
        const int96 first_two[2] = {in[0], in[1]};
        int96 two[2];
        tf96::pow2_mod_lanes<BITS, 2>(p, first_two, shiftcount, b_preinit, two);
        for (int l = 0; l < 3; ++l) {
          const big expected = test::pow2_mod(p, q[l]);
          EXPECT_EQ(from_int96(three[l]).str(), expected.str()) << BITS << ", p " << p << ", q " << q[l].str();
          if (l < 2) {
            EXPECT_EQ(from_int96(two[l]).str(), expected.str()) << BITS << ", p " << p << ", q " << q[l].str();
          }
        }
      }
    }
  }
}

TEST(Kernel96Lanes, EachLaneGetsItsOwnResidue) {
  // A stage from 2^60 keeps b_preinit below 2^128, so candidates below 2^64
  // take the two-word arithmetic; from 2^70 every candidate takes three words.
  expect_lanes_agree_with_gmp<75>(60, {{76, 76, 76}, {63, 64, 63}, {64, 70, 76}, {75, 76, 75}, {50, 75, 76}});
  expect_lanes_agree_with_gmp<75>(70, {{60, 60, 60}, {64, 75, 76}, {75, 75, 75}});
  expect_lanes_agree_with_gmp<95>(60, {{96, 96, 96}, {63, 64, 96}, {64, 90, 64}, {95, 96, 80}});
  expect_lanes_agree_with_gmp<95>(90, {{40, 64, 96}, {96, 96, 96}});
}

TEST(Kernel96Candidate, IsTwoKPPlusOne) {
  std::mt19937_64 rng(2096);
  std::vector<std::pair<uint64_t, uint32_t>> ks{
      {0, 0}, {0, 1}, {~uint64_t{0}, 0xFFFFFFFFu}, {~uint64_t{0} - 4, 0xFFFFFFFFu}, {uint64_t{1} << 63, 12345}};
  for (int i = 0; i < 2000; ++i) ks.emplace_back(rng() >> (rng() % 64), static_cast<uint32_t>(rng()));
  for (const auto& [k_base, offset] : ks) {
    for (uint32_t p : kExponents) {
      const big k = plus(big(k_base), big(uint64_t{offset} * NUM_CLASSES));
      big want = candidate_of(p, k);
      mpz_fdiv_r_2exp(want.get(), want.get(), 96);
      ASSERT_EQ(from_int96(candidate96(p, encode_k_base96(k_base), offset)), want)
          << "k_base " << k_base << " offset " << offset << " p " << p;
    }
  }
}

}  // namespace
}  // namespace trifex
