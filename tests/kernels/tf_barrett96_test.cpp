#include "kernels/tf_barrett96.cuh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernels/exponent_preprocess.h"
#include "kernels/factor_kernels.h"
#include "kernels/k_base.h"
#include "kernels/params.h"
#include "support/barrett_test_support.h"
#include "support/kernel_launch_support.h"
#include "support/oracle.h"

namespace trifex {
namespace {

using test::big;
using test::from_int96;
using test::to_int96;
using namespace test::kernel_cases;

using residue_fn = int96 (*)(uint32_t, const int96&, int, const int192&);
struct variant_case {
  const char* name;
  int bit_max;         // the largest bit_max_stage the kernel serves
  int lowest_bit_min;  // the smallest bit_min it serves
  bool one_level;      // only stages of one bit level
  residue_fn residue;
  int id;  // the kernel's row in the kernel table
};

void PrintTo(const variant_case& v, std::ostream* os) { *os << v.name; }

const variant_case kVariants[] = {
    {"barrett76", 76, 64, false, barrett96::pow2_mod<76>, KERNEL_BARRETT76_MUL32},
    {"barrett77", 77, 64, false, barrett96::pow2_mod<77>, KERNEL_BARRETT77_MUL32},
    {"barrett79", 79, 64, false, barrett96::pow2_mod<79>, KERNEL_BARRETT79_MUL32},
    {"barrett87", 87, 65, true, barrett96::pow2_mod<87>, KERNEL_BARRETT87_MUL32},
    {"barrett88", 88, 65, true, barrett96::pow2_mod<88>, KERNEL_BARRETT88_MUL32},
    {"barrett92", 92, 65, true, barrett96::pow2_mod<92>, KERNEL_BARRETT92_MUL32},
};

// Small, large, all-ones and irregular bit patterns; shiftcount from 10 to 26.
const uint32_t kExponents[] = {100003u, 1000003u, 66362159u, 2147483647u, 3321928097u, 4294967291u};

constexpr int kOvershootBits = 69;  // a class's last launch runs up to 2^69 past its level

// The largest q the kernel can receive: 2^bit_max plus the overshoot.
big overshoot_end(const variant_case& v) { return plus(power_of_two(v.bit_max), power_of_two(kOvershootBits)); }

// Compares the residue of one candidate with GMP; returns a description of a
// mismatch, or nothing.
std::string residue_mismatch(const variant_case& v, uint32_t p, int bit_min, const big& k) {
  int shiftcount = 0;
  const int192 b_preinit = compute_b_preinit32(p, bit_min, &shiftcount);
  const int96 q = candidate96(p, to_int96(k), 0);
  const big expected_q = candidate_of(p, k);
  if (from_int96(q) != expected_q) return "q of k=" + k.str() + " is " + from_int96(q).str();
  const big got = from_int96(v.residue(p, q, shiftcount, b_preinit));
  const big want = test::pow2_mod(p, expected_q);
  if (got == want) return "";
  return std::string(v.name) + " p=" + std::to_string(p) + " bit_min=" + std::to_string(bit_min) +
         " q=" + expected_q.str() + ": " + got.str() + " instead of " + want.str();
}

class mismatch_log {
 public:
  void check(const variant_case& v, uint32_t p, int bit_min, const big& k) {
    ++checked_;
    std::string m = residue_mismatch(v, p, bit_min, k);
    if (!m.empty() && failures_.size() < 10) failures_.push_back(m);
    if (!m.empty()) ++failed_;
  }
  int checked() const { return checked_; }
  void expect_none() const {
    EXPECT_EQ(failed_, 0) << "of " << checked_ << " candidates";
    for (const std::string& f : failures_) ADD_FAILURE() << f;
  }

 private:
  int checked_ = 0;
  int failed_ = 0;
  std::vector<std::string> failures_;
};

class BarrettKernel : public ::testing::TestWithParam<variant_case> {};

// Random k across each level, the first and last k of the level, candidates
// up to 2^46 below it (k_min rounded down to a class) and up to 2^69 above it
// (the last launch of a class of a one-level stage, at the top level of the
// kernel's range too); stages of one level and, for the kernels that take
// wider stages, stages starting at bit level 64.
TEST_P(BarrettKernel, ResidueEqualsGmpAtEveryLevel) {
  const variant_case v = GetParam();
  std::mt19937_64 rng(0xBA77E77 + v.bit_max);
  const big k_limit = power_of_two(64);
  const big q_limit = overshoot_end(v);
  mismatch_log log;
  for (uint32_t p : kExponents) {
    const int lowest_level = bit_length(candidate_of(p, big(uint64_t{1}))) - 1;
    for (int level = lowest_level; level < v.bit_max; ++level) {
      const big level_start = power_of_two(level);
      const big level_end = power_of_two(level + 1);
      std::vector<big> ks{first_k_from(p, level_start), last_k_below(p, level_end)};
      for (int i = 0; i < 12; ++i) ks.push_back(random_between(rng, ks[0], ks[1]));
      if (level >= 47) {
        const big below = first_k_from(p, minus(level_start, power_of_two(46)));
        ks.push_back(below);
        ks.push_back(random_between(rng, below, ks[0]));
      }
      std::vector<big> past_level;
      if (level >= v.lowest_bit_min - 1) {
        const big above = first_k_from(p, level_end);
        const big last = last_k_below(p, plus(level_end, power_of_two(kOvershootBits)));
        past_level = {above, last, random_between(rng, above, last)};
      }
      const auto check = [&](int bit_min, const big& k) {
        if (mpz_sgn(k.get()) < 0 || !less(k, k_limit) || !less(candidate_of(p, k), q_limit)) return;
        log.check(v, p, bit_min, k);
      };
      for (const big& k : ks) check(level, k);
      for (const big& k : past_level) check(level, k);
      if (!v.one_level && level > 64) {
        for (const big& k : ks) check(64, k);
      }
    }
  }
  log.expect_none();
  EXPECT_GT(log.checked(), 5000);
}

// k = 0 (q = 1, residue 0), the largest k an assignment allows (or the
// largest k of the kernel's top level when that is smaller), and k just
// beyond 2^64 as k_base + offset * NUM_CLASSES produces it.
TEST_P(BarrettKernel, ResidueAtExtremeK) {
  const variant_case v = GetParam();
  const big k_max_assignment(static_cast<uint64_t>(std::ldexp(1.0L, 63) * std::pow(2.0L, 0.9L)));
  mismatch_log log;
  for (uint32_t p : kExponents) {
    log.check(v, p, 20, big(uint64_t{0}));
    const big top_k = last_k_below(p, overshoot_end(v));
    if (mpz_sgn(top_k.get()) < 0) continue;
    const big k = less(k_max_assignment, top_k) ? k_max_assignment : top_k;
    log.check(v, p, bit_length(candidate_of(p, k)) - 1, k);
  }

  const int96 k_base = encode_k_base96(~uint64_t{0} - 4);
  const int96 q_past_64 = candidate96(66362159u, k_base, 0xFFFFFFFFu);
  big expected_k;
  mpz_set_ui(expected_k.get(), 0xFFFFFFFFul);
  mpz_mul_ui(expected_k.get(), expected_k.get(), NUM_CLASSES);
  expected_k = plus(expected_k, minus(power_of_two(64), big(uint64_t{5})));
  EXPECT_EQ(from_int96(q_past_64), candidate_of(66362159u, expected_k));
  for (uint32_t p : kExponents) {
    if (less(candidate_of(p, expected_k), overshoot_end(v))) log.check(v, p, v.bit_max - 1, expected_k);
  }
  log.expect_none();
}

// Every known prime factor (below 2^64) and every product of two factors of
// the same exponent within the kernel's range divides its Mersenne number:
// the residue must be exactly 1. Composite q are not removed by the sieve.
TEST_P(BarrettKernel, KnownDivisorsHaveResidueOne) {
  const variant_case v = GetParam();
  const big limit = overshoot_end(v);
  int composites = 0;
  int failures = 0;
  for (const char* family : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) {
    const std::vector<known_divisor> factors = load_known_factors(family);
    std::vector<known_divisor> divisors = pair_products(factors, limit);
    composites += static_cast<int>(divisors.size());
    divisors.insert(divisors.end(), factors.begin(), factors.end());
    for (const known_divisor& d : divisors) {
      int shiftcount = 0;
      const int192 b_preinit = compute_b_preinit32(d.exponent, bit_length(d.q) - 1, &shiftcount);
      const big r = from_int96(v.residue(d.exponent, to_int96(d.q), shiftcount, b_preinit));
      if (r != big(uint64_t{1}) && ++failures <= 10) {
        ADD_FAILURE() << v.name << ": " << d.q.str() << " divides M" << d.exponent << " but the residue is "
                      << r.str();
      }
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(composites, 500);
}

// ---- launches on the host device ------------------------------------------------

constexpr int kThreads = 4 * THREADS_PER_BLOCK;
constexpr uint32_t kOffsetStep = 7;

// One grid for exponent p whose thread `slot` (and every thread in `copies`)
// tests k, the others the k of ascending neighbouring offsets.
struct grid_plan {
  uint32_t exponent;
  int bit_min;
  uint64_t k_base;
  std::vector<uint32_t> k_tab;
};

grid_plan plan_grid(uint32_t p, int bit_min, uint64_t k, const std::vector<int>& copies) {
  const uint64_t span = uint64_t{kOffsetStep} * NUM_CLASSES;
  const uint64_t slot = std::min<uint64_t>(300, k / span);
  grid_plan g{p, bit_min, k - slot * span, std::vector<uint32_t>(kThreads)};
  for (int t = 0; t < kThreads; ++t) g.k_tab[t] = static_cast<uint32_t>(t) * kOffsetStep;
  for (int t : copies) g.k_tab[t] = static_cast<uint32_t>(slot) * kOffsetStep;
  return g;
}

host_sieve_launcher launcher_for(const variant_case& v, const grid_plan& g) {
  return test::kernel_launch::table_launcher(v.id, g.exponent, g.k_base, g.bit_min);
}

// The q of every thread of the grid that divides M(p), by GMP.
std::multiset<std::string> factors_in(const grid_plan& g) {
  std::multiset<std::string> out;
  for (uint32_t offset : g.k_tab) {
    big k(g.k_base);
    big step(uint64_t{offset} * NUM_CLASSES);
    k = plus(k, step);
    const big q = candidate_of(g.exponent, k);
    if (test::pow2_mod(g.exponent, q) == big(uint64_t{1})) out.insert(q.str());
  }
  return out;
}

std::multiset<std::string> as_strings(const std::vector<int96>& qs) {
  std::multiset<std::string> out;
  for (const int96& q : qs) out.insert(from_int96(q).str());
  return out;
}

// Divisors of Mersenne numbers (products of two known factors) that the
// kernel can meet in real stages, spread over its levels.
std::vector<known_divisor> divisors_in_range(const variant_case& v, std::size_t count) {
  const big low = minus(power_of_two(v.lowest_bit_min), power_of_two(46));
  const big k_end = minus(power_of_two(64), power_of_two(40));
  std::vector<known_divisor> all;
  for (const char* family : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) {
    for (const known_divisor& d : pair_products(load_known_factors(family), overshoot_end(v))) {
      if (!less(d.q, low) && less(d.k, k_end)) all.push_back(d);
    }
  }
  std::sort(all.begin(), all.end(), [](const known_divisor& a, const known_divisor& b) { return less(a.q, b.q); });
  std::vector<known_divisor> picked;
  for (std::size_t i = 0; i < count && !all.empty(); ++i) picked.push_back(all[i * (all.size() - 1) / (count - 1)]);
  return picked;
}

int stage_bit_min(const variant_case& v, const big& q) {
  return std::max(v.lowest_bit_min, std::min(v.bit_max - 1, bit_length(q) - 1));
}

// The largest known prime factor (just below 2^64, under the kernels' levels:
// the arithmetic is exact there too).
known_divisor largest_prime_factor() {
  const std::vector<known_divisor> factors = load_known_factors("E");
  return *std::max_element(factors.begin(), factors.end(),
                           [](const known_divisor& a, const known_divisor& b) { return less(a.q, b.q); });
}

TEST_P(BarrettKernel, LaunchReportsDivisorsAndNothingElse) {
  const variant_case v = GetParam();
  std::vector<known_divisor> divisors = divisors_in_range(v, 5);
  ASSERT_EQ(divisors.size(), 5u);
  divisors.push_back(largest_prime_factor());
  for (const known_divisor& d : divisors) {
    const grid_plan g = plan_grid(d.exponent, stage_bit_min(v, d.q), to_u64(d.k), {});
    const std::multiset<std::string> expected = factors_in(g);
    ASSERT_EQ(expected.count(d.q.str()), 1u) << "the grid must contain " << d.q.str();
    const launch_result r = run_host_sieve_grids({launcher_for(v, g)}, {g.k_tab});
    EXPECT_EQ(r.count, expected.size()) << d.q.str();
    EXPECT_EQ(as_strings(r.stored), expected) << d.q.str();
  }
}

// Ten factors in one launch fill every slot; beyond ten only the count grows.
TEST_P(BarrettKernel, ResultBufferKeepsTenFactorsAndCountsAll) {
  const variant_case v = GetParam();
  const known_divisor d = divisors_in_range(v, 2).back();
  for (int found : {10, 12}) {
    std::vector<int> copies;  // besides the thread plan_grid gives k anyway
    for (int i = 1; i < found; ++i) copies.push_back(37 + 83 * i);
    const grid_plan g = plan_grid(d.exponent, stage_bit_min(v, d.q), to_u64(d.k), copies);
    ASSERT_EQ(factors_in(g).size(), static_cast<std::size_t>(found));
    const launch_result r = run_host_sieve_grids({launcher_for(v, g)}, {g.k_tab});
    EXPECT_EQ(r.count, static_cast<uint32_t>(found));
    ASSERT_EQ(r.stored.size(), 10u);
    for (const int96& q : r.stored) EXPECT_EQ(from_int96(q), d.q);
  }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, BarrettKernel, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<variant_case>& info) { return info.param.name; });

// Grids of all six kernels on six streams at once add to one result buffer.
TEST(BarrettKernels, ConcurrentStreamsLoseNoCount) {
  std::vector<host_sieve_launcher> launchers;
  std::vector<std::vector<uint32_t>> tabs;
  std::set<std::string> planted;
  for (const variant_case& v : kVariants) {
    const known_divisor d = divisors_in_range(v, 2).front();
    const grid_plan g = plan_grid(d.exponent, stage_bit_min(v, d.q), to_u64(d.k), {500, 900});
    launchers.push_back(launcher_for(v, g));
    tabs.push_back(g.k_tab);
    planted.insert(d.q.str());
  }
  const launch_result r = run_host_sieve_grids(launchers, tabs);
  EXPECT_EQ(r.count, 18u);  // three threads of each grid
  ASSERT_EQ(r.stored.size(), 10u);
  for (const int96& q : r.stored) EXPECT_EQ(planted.count(from_int96(q).str()), 1u) << from_int96(q).str();
}

// ---- the building blocks the error bounds rest on -------------------------------

big floor_div(const big& a, const big& b) {
  big r;
  mpz_fdiv_q(r.get(), a.get(), b.get());
  return r;
}

TEST(BarrettReciprocal, IsTheExactFloor) {
  std::mt19937_64 rng(96);
  const big low = plus(power_of_two(95), big(uint64_t{1}));
  const big high = minus(power_of_two(96), big(uint64_t{1}));
  std::vector<big> divisors{low, high, plus(power_of_two(95), power_of_two(64)), minus(high, power_of_two(40)),
                            // the last digit estimate lands below an integer on the host: both corrections run
                            big("54267880778818813966929995889"), big("49452332116868085907938942177"),
                            big("43155303126505298392333580237")};
  for (int i = 0; i < 3000; ++i) divisors.push_back(random_between(rng, low, high));
  for (const big& d : divisors) {
    const big want = floor_div(power_of_two(191), d);
    const big got = from_int96(barrett96::reciprocal(to_int96(d)));
    ASSERT_EQ(got, want) << "d = " << d.str();
  }
}

// The quotient estimates are never too large and at most 1 or 5 too small.
TEST(BarrettQuotient, StaysWithinItsErrorBound) {
  std::mt19937_64 rng(192);
  const big all_ones = minus(power_of_two(96), big(uint64_t{1}));
  std::vector<std::pair<big, big>> inputs{{all_ones, all_ones}, {all_ones, power_of_two(95)}};
  for (int i = 0; i < 3000; ++i) {
    inputs.emplace_back(random_between(rng, big(uint64_t{0}), all_ones),
                        random_between(rng, power_of_two(95), all_ones));
  }
  for (const auto& [h, u] : inputs) {
    big product;
    mpz_mul(product.get(), h.get(), u.get());
    const big exact = floor_div(product, power_of_two(96));
    const struct {
      big estimate;
      int bound;
    } kinds[] = {
        {from_int96(barrett96::quotient<barrett96::quotient_kind::exact>(to_int96(h), to_int96(u))), 1},
        {from_int96(barrett96::quotient<barrett96::quotient_kind::high_words>(to_int96(h), to_int96(u))), 5},
    };
    for (const auto& kind : kinds) {
      const big shortfall = minus(exact, kind.estimate);
      ASSERT_GE(mpz_sgn(shortfall.get()), 0) << h.str() << " * " << u.str();
      ASSERT_LE(mpz_cmp_ui(shortfall.get(), kind.bound), 0) << h.str() << " * " << u.str();
    }
  }
}

// One step of each kernel's quotient variant, entered with residues up to the
// largest the bound in tf_barrett96.cuh allows (r < B 2^a, a = N - 1: B = 14.7
// for the high-words quotient without subtraction, N <= 88; B = 2 for the
// exact one with its subtraction, N <= 93), must leave a residue congruent to
// r^2 2^bit modulo m and below the same bound; the last step (exact quotient,
// three subtractions) must leave it fully reduced. Moduli just above 2^a and
// just below 2^(a+1) take the bounds' extremes of t.
template <int BITS>
int96 kernel_step(const barrett96::u192& x, uint32_t bit, const barrett96::modulus& m) {
  return barrett96::reduce<barrett96::variant<BITS>::kind, barrett96::variant<BITS>::corrections>(x, bit, m);
}

TEST(BarrettStep, StaysBelowTheBoundItsHeaderProves) {
  const struct {
    const char* name;
    int max_bits;   // the largest N the bound holds for
    int bound_num;  // B = bound_num / bound_den, in units of 2^a
    int bound_den;
    int96 (*step)(const barrett96::u192&, uint32_t, const barrett96::modulus&);
    bool fully_reduced;  // the result must lie below m
  } steps[] = {
      {"barrett76", 88, 147, 10, kernel_step<76>, false},   {"barrett77", 88, 147, 10, kernel_step<77>, false},
      {"barrett79", 88, 147, 10, kernel_step<79>, false},   {"barrett87", 88, 147, 10, kernel_step<87>, false},
      {"barrett88", 88, 147, 10, kernel_step<88>, false},   {"barrett92", 93, 2, 1, kernel_step<92>, false},
      {"last step, exact", 93, 2, 1, barrett96::reduce_fully, true},
      {"last step, high words", 88, 147, 10, barrett96::reduce_fully, true},
  };
  std::mt19937_64 rng(0x57E9);
  for (const auto& step : steps) {
    int checked = 0;
    for (int n = 66; n <= step.max_bits; ++n) {
      const big low = plus(power_of_two(n - 1), big(uint64_t{1}));
      const big high = minus(power_of_two(n), big(uint64_t{1}));
      std::vector<big> moduli{low, high, minus(high, power_of_two(n / 2))};
      for (int i = 0; i < 3; ++i) moduli.push_back(random_between(rng, low, high));
      for (big& q : moduli) {
        if (mpz_even_p(q.get())) mpz_add_ui(q.get(), q.get(), 1);
        const barrett96::modulus m = barrett96::make_modulus(to_int96(q));
        ASSERT_EQ(from_int96(m.m), q);
        // B 2^a, and the residues near it that may enter a step
        big limit;
        mpz_mul_2exp(limit.get(), power_of_two(0).get(), static_cast<mp_bitcnt_t>(n - 1));
        mpz_mul_ui(limit.get(), limit.get(), static_cast<unsigned long>(step.bound_num));
        mpz_cdiv_q_ui(limit.get(), limit.get(), static_cast<unsigned long>(step.bound_den));
        const big largest = minus(limit, big(uint64_t{1}));
        std::vector<big> residues{largest, minus(largest, big(uint64_t{2})), minus(q, big(uint64_t{1}))};
        for (int i = 0; i < 6; ++i) residues.push_back(random_between(rng, minus(limit, power_of_two(n - 8)), largest));
        for (const big& r : residues) {
          for (uint32_t bit : {0u, 1u}) {
            big x;
            mpz_mul(x.get(), r.get(), r.get());
            mpz_mul_2exp(x.get(), x.get(), bit);
            ASSERT_TRUE(less(x, power_of_two(n - 1 + 96))) << "outside the step's precondition";
            const big got = from_int96(step.step(barrett96::square(to_int96(r)), bit, m));
            big want;
            mpz_mod(want.get(), x.get(), q.get());
            big diff = minus(got, want);
            mpz_mod(diff.get(), diff.get(), q.get());
            const bool below = less(got, step.fully_reduced ? q : limit);
            ++checked;
            if (mpz_sgn(diff.get()) != 0 || !below) {
              ADD_FAILURE() << step.name << ": N=" << n << " m=" << q.str() << " r=" << r.str() << " bit=" << bit
                            << " gives " << got.str() << (below ? " (not congruent)" : " (above the bound)");
              return;
            }
          }
        }
      }
    }
    EXPECT_GT(checked, 1000) << step.name;
  }
}

}  // namespace
}  // namespace trifex
