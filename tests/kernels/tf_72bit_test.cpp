#include "kernels/tf_72bit.cuh"

#include <gtest/gtest.h>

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
using test::from_int72;
using test::to_int72;
using namespace test::kernel_cases;
using namespace test::kernel_launch;

template <int SKEW = 0>
big residue72(uint32_t p, int bit_min, const big& q) {
  int shiftcount = 0;
  const int144 b_preinit = compute_b_preinit24(p, bit_min, &shiftcount);
  if constexpr (SKEW == 0) return from_int72(tf72::pow2_mod72(p, to_int72(q), shiftcount, b_preinit));
  return from_int72(tf72::pow2_mod72(p, to_int72(q), shiftcount, b_preinit, skewed_reciprocal{SKEW}));
}

const kernel_under_test kKernel{"trifex_71", 71, KERNEL_71BIT_MUL24, residue72<>};

// Small, large, all-ones and irregular bit patterns: shiftcount runs from 10
// (100003 at the highest levels) to 27 (4294967291 at the lowest).
const uint32_t kExponents[] = {100003u, 1000003u, 66362159u, 2147483647u, 3321928097u, 4294967291u};

TEST(Kernel71, ResidueEqualsGmpAtEveryLevel) {
  std::mt19937_64 rng(0x71);
  residue_check check(kKernel);
  for (uint32_t p : kExponents) sweep_levels(kKernel, p, rng, check);
  check.expect_none();
  EXPECT_GT(check.checked(), 3000);
}

// q = 1 (k = 0: residue 0, never a factor), the top of the range, and limb
// patterns the carries must get right: all-ones limbs and single bits, at
// every normalisation shift.
TEST(Kernel71, ResidueAtExtremeValues) {
  residue_check check(kKernel);
  const big zero(uint64_t{0});
  for (uint32_t p : kExponents) {
    check.value(p, 17, big(uint64_t{1}), &zero);
    check.candidate(p, 70, last_k_below(p, range_end(kKernel)));
  }
  for (int bits = 2; bits <= 72; ++bits) {
    const big all_ones = minus(power_of_two(bits), big(uint64_t{1}));
    const big top_and_one = plus(power_of_two(bits - 1), big(uint64_t{1}));
    for (uint32_t p : {100003u, 4294967291u}) {
      const int bit_min = bits - 1 < 70 ? bits - 1 : 70;
      check.value(p, bit_min, all_ones);
      check.value(p, bit_min, top_and_one);
    }
  }
  check.expect_none();
}

// Primes and products of two prime factors of one M(p) (composite q are not
// removed by the sieve) divide their Mersenne number: residue exactly 1.
TEST(Kernel71, KnownDivisorsHaveResidueOne) {
  const std::vector<known_divisor> divisors = divisors_in_range(kKernel, 0);
  residue_check check(kKernel);
  const big one(uint64_t{1});
  int wide = 0;
  for (const known_divisor& d : divisors) {
    check.value(d.exponent, bit_length(d.q) - 1 < 70 ? bit_length(d.q) - 1 : 70, d.q, &one);
    wide += bit_length(d.q) > 64;
  }
  check.expect_none();
  EXPECT_GT(wide, 20) << "composites above 64 bits";
}

// The device's __fdividef may be 2 ulp off; the host's is nearly exact. With
// reciprocals skewed that far either way every residue must stay exact.
TEST(Kernel71Estimate, ExactWithReciprocalsSkewedAsOnTheDevice) {
  const kernel_under_test skewed[] = {
      {"trifex_71, reciprocal high", 71, 0, residue72<1>},
      {"trifex_71, reciprocal low", 71, 0, residue72<-1>},
  };
  for (const kernel_under_test& kernel : skewed) {
    std::mt19937_64 rng(0x5E71);
    residue_check check(kernel);
    for (uint32_t p : kExponents) sweep_levels(kernel, p, rng, check);
    const big one(uint64_t{1});
    for (const known_divisor& d : divisors_in_range(kernel, 60)) {
      check.value(d.exponent, bit_length(d.q) - 1 < 70 ? bit_length(d.q) - 1 : 70, d.q, &one);
    }
    check.expect_none();
  }
}

// q = 2 * (k_base + offset * NUM_CLASSES) * p + 1 in 24-bit limbs, for every
// k_base the int72 encoding carries (below 2^64) and the largest offsets.
// A group of lanes (how the host device runs the kernel) gives every
// candidate its own residue, whether the lanes share their normalisation and
// run as one loop, or differ (q below and above 2^71) and run one by one.
TEST(Kernel71Lanes, EachLaneGetsItsOwnResidue) {
  const int kGroups[][3] = {{72, 72, 72}, {70, 71, 64}, {71, 72, 71}, {72, 40, 72}, {72, 71, 72}};
  std::mt19937_64 rng(0x7172);
  for (uint32_t p : {100003u, 66362159u, 4294967291u}) {
    int shiftcount = 0;
    const int144 b_preinit = compute_b_preinit24(p, 70, &shiftcount);
    for (const auto& bits : kGroups) {
      for (int round = 0; round < 20; ++round) {
        big q[3];
        int72 in[3];
        for (int l = 0; l < 3; ++l) {
          q[l] = random_candidate_with_bits(p, bits[l], rng);
          in[l] = to_int72(q[l]);
        }
        int72 three[3];
        tf72::pow2_mod72_lanes<3>(p, in, shiftcount, b_preinit, three);
        const int72 first_two[2] = {in[0], in[1]};
        int72 two[2];
        tf72::pow2_mod72_lanes<2>(p, first_two, shiftcount, b_preinit, two);
        for (int l = 0; l < 3; ++l) {
          const big expected = test::pow2_mod(p, q[l]);
          EXPECT_EQ(from_int72(three[l]).str(), expected.str()) << "p " << p << ", q " << q[l].str();
          if (l < 2) {
            EXPECT_EQ(from_int72(two[l]).str(), expected.str()) << "p " << p << ", q " << q[l].str();
          }
        }
      }
    }
  }
}

TEST(Kernel71Candidate, IsTwoKPPlusOne) {
  std::mt19937_64 rng(2071);
  std::vector<std::pair<uint64_t, uint32_t>> ks{
      {0, 0}, {0, 1}, {~uint64_t{0}, 0xFFFFFFFFu}, {0xFFFFFFFFFFFFull, 0xFFFFFFFFu}, {uint64_t{1} << 47, 0xFFFFFF}};
  for (int i = 0; i < 2000; ++i) ks.emplace_back(rng() >> (rng() % 64), static_cast<uint32_t>(rng()));
  for (const auto& [k_base, offset] : ks) {
    for (uint32_t p : kExponents) {
      const big k = plus(big(k_base), big(uint64_t{offset} * NUM_CLASSES));
      big want = candidate_of(p, k);
      mpz_fdiv_r_2exp(want.get(), want.get(), 72);
      const int72 q = tf72::candidate72(p, encode_k_base72(k_base), offset);
      ASSERT_TRUE(q.d0 < (1u << 24) && q.d1 < (1u << 24) && q.d2 < (1u << 24));
      ASSERT_EQ(from_int72(q), want) << "k_base " << k_base << " offset " << offset << " p " << p;
    }
  }
}

// ---- launches on the host device ------------------------------------------------

// Divisors spread over the kernel's levels, one grid each, all on streams of
// their own into one result buffer: each is reported once (in 24-bit words),
// nothing else is.
TEST(Kernel71, LaunchReportsDivisorsAndNothingElse) {
  expect_launches_report_divisors_and_nothing_else(kKernel, 70);
}

// Ten factors fill every slot; beyond ten only the count grows, also when
// several streams write the buffer at once.
TEST(Kernel71, ResultBufferKeepsTenAndCountsAll) {
  const std::vector<known_divisor> divisors = divisors_in_range(kKernel, 64, true);
  ASSERT_FALSE(divisors.empty());
  const known_divisor& d = divisors.back();
  const int bit_min = bit_length(d.q) - 1 < 70 ? bit_length(d.q) - 1 : 70;
  expect_result_buffer_keeps_ten_and_counts_all(kKernel, d.exponent, to_u64(d.k), d.q.str(), bit_min);
}

}  // namespace
}  // namespace trifex
