/*
 * Checks factor kernels in two ways against results computed with GMP. The sweep feeds single
 * candidates to a kernel's residue routine and collects mismatches in residue_check, to be
 * reported at the end by expect_none. The launch tests build grids around known divisors, work out
 * with factors_in what those grids must report, then run them through the kernel table and compare
 * count and stored factors. Random choices come from the caller's generator, so a fixed seed
 * repeats a sweep.
 */
#include "support/kernel_launch_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "driver/kernel_table.h"
#include "kernels/exponent_preprocess.h"
#include "kernels/factor_kernels.h"
#include "kernels/params.h"

namespace trifex::test::kernel_launch {

using namespace kernel_cases;

// Skews in double, then rounds to float; if rounding overshot the target, one step back keeps the
// error within 3.5u. For x = 4 upwards, the floats near the target lie 2u and 4u above 0.25;
// rounding picks 4u and the step returns 2u. The downward step moves towards 1, so it expects a
// reciprocal below 1, that is x > 1.
float skewed_reciprocal::operator()(float x) const {
  const double target = (1.0 / x) * (1.0 + direction * 3.5 / 16777216.0);
  float f = static_cast<float>(target);
  if (direction > 0 && f > target) f = std::nextafter(f, 0.0f);
  if (direction < 0 && f < target) f = std::nextafter(f, 1.0f);
  return f;
}

host_sieve_launcher table_launcher(int id, uint32_t p, uint64_t k_base, int bit_min) {
  const kernel_info& kernel = kernel_info_for(id);
  EXPECT_NE(kernel.launch, nullptr) << "kernel id " << id;
  factor_kernel_args args;
  args.exponent = p;
  args.k_base = k_base;
  compute_b_preinit(p, bit_min, kernel.word_bits, &args.shiftcount, args.b_preinit);
  args.bit_max64 = bit_min - 63;
  // The lambda owns a copy of the prepared arguments and is mutable because the device pointers
  // are known only at launch time.
  return [args, launch = kernel.launch](const device::launch_config& config, const uint32_t* d_ktab,
                                        uint32_t* d_res) mutable {
    args.k_tab = d_ktab;
    args.res = d_res;
    // A missing launcher has already been recorded as a failure; skipping the call lets the test
    // finish instead of calling a null pointer.
    if (launch != nullptr) launch(config, args);
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// kernel_under_test.
void PrintTo(const kernel_under_test& kernel, std::ostream* os) { *os << kernel.name; }

big range_end(const kernel_under_test& kernel) {
  return plus(power_of_two(kernel.bit_max), power_of_two(kOvershootBits));
}

// Out-of-range k are dropped silently and not counted in checked_, so callers may pass bounds
// without filtering them first.
void residue_check::candidate(uint32_t p, int bit_min, const big& k) {
  if (mpz_sgn(k.get()) < 0) return;
  const big q = candidate_of(p, k);
  if (!less(q, range_end(kernel_))) return;
  value(p, bit_min, q);
}

// Does no range check of its own, unlike candidate(). Every mismatch raises failed_, but only the
// first ten are kept as text, which bounds the output when a kernel is broken throughout.
void residue_check::value(uint32_t p, int bit_min, const big& q, const big* expected) {
  ++checked_;
  const big want = expected != nullptr ? *expected : pow2_mod(p, q);
  const big got = kernel_.residue(p, bit_min, q);
  if (got == want) return;
  if (++failed_ <= 10) {
    failures_.push_back(std::string(kernel_.name) + ": p=" + std::to_string(p) + " bit_min=" +
                        std::to_string(bit_min) + " q=" + q.str() + " gives " + got.str() + " instead of " +
                        want.str());
  }
}

void residue_check::expect_none() const {
  EXPECT_EQ(failed_, 0) << "mismatches among " << checked_ << " candidates";
  for (const std::string& f : failures_) ADD_FAILURE() << f;
}

void sweep_levels(const kernel_under_test& kernel, uint32_t p, std::mt19937_64& rng, residue_check& check) {
  // k = 1 gives the smallest candidate above 1: for p = 11 it is 23, which has 5 bits, so the
  // sweep starts at level 4 (16 to 31). Higher levels are wider than the candidate spacing 2p, so
  // first <= last holds there as random_between requires.
  const int lowest = bit_length(candidate_of(p, big(uint64_t{1}))) - 1;
  for (int level = lowest; level < kernel.bit_max; ++level) {
    const big start = power_of_two(level);
    const big end = power_of_two(level + 1);
    const big first = first_k_from(p, start);
    const big last = last_k_below(p, end);
    std::vector<big> ks{first, last};
    for (int i = 0; i < 3; ++i) ks.push_back(random_between(rng, first, last));
    // Up to level 46 the subtraction would leave nothing positive, so the lower bound becomes k =
    // 0.
    const big below = first_k_from(p, level > 46 ? minus(start, power_of_two(46)) : big(uint64_t{0}));
    ks.push_back(below);
    ks.push_back(random_between(rng, below, first));
    if (level == kernel.bit_max - 1) {
      const big past = last_k_below(p, range_end(kernel));
      ks.push_back(first_k_from(p, end));
      ks.push_back(past);
      ks.push_back(random_between(rng, first_k_from(p, end), past));
    }
    // The stage may start at this level or lower (a first stage spans
    // several levels): b_preinit and shiftcount differ.
    const int wide_stage = std::max(1, std::min(level, level / 2 + 8));
    // Each k runs with both stage starts: level 70 also uses 70 / 2 + 8 = 43. At level 16 and
    // below the cap makes the two equal.
    for (const big& k : ks) {
      check.candidate(p, level, k);
      check.candidate(p, wide_stage, k);
    }
  }
}

std::vector<known_divisor> divisors_in_range(const kernel_under_test& kernel, int min_bits, bool for_launch) {
  // Stopping 2^40 short of 2^64 leaves headroom for the neighbours that plan_grid places above k.
  const big k_end = minus(power_of_two(64), power_of_two(40));
  std::vector<known_divisor> out;
  for (const char* family : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) {
    std::vector<known_divisor> factors = load_known_factors(family);
    std::vector<known_divisor> all = pair_products(factors, range_end(kernel));
    all.insert(all.end(), factors.begin(), factors.end());
    for (known_divisor& d : all) {
      if (bit_length(d.q) < min_bits || !less(d.q, range_end(kernel))) continue;
      if (for_launch && !less(d.k, k_end)) continue;
      out.push_back(std::move(d));
    }
  }
  // The launch test picks divisors by position, so ascending order is what spreads its picks over
  // the sizes.
  std::sort(out.begin(), out.end(), [](const known_divisor& a, const known_divisor& b) { return less(a.q, b.q); });
  return out;
}

grid_plan plan_grid(uint32_t p, int bit_min, uint64_t k, const std::vector<int>& copies, int threads) {
  // Neighbours 3 class steps apart, like sieve survivors; k sits at slot.
  constexpr uint32_t kStep = 3;
  const uint64_t span = uint64_t{kStep} * NUM_CLASSES;
  // Usually a third of the way in, slot 341 of 1024. A small k has fewer steps below it, so slot
  // shrinks to k / span and k_base cannot wrap below zero.
  const uint64_t slot = std::min<uint64_t>(static_cast<uint64_t>(threads) / 3, k / span);
  grid_plan g{p, bit_min, k - slot * span, std::vector<uint32_t>(static_cast<std::size_t>(threads))};
  for (int t = 0; t < threads; ++t) g.k_tab[t] = static_cast<uint32_t>(t) * kStep;
  // Copies overwrite their neighbour's offset with that of slot, so k is tested copies.size() + 1
  // times, provided slot is not listed and no thread is listed twice.
  for (int t : copies) g.k_tab[t] = static_cast<uint32_t>(slot) * kStep;
  return g;
}

// q divides 2^p - 1 exactly when 2^p mod q is 1. The multiset keeps repeats, so a q tested by
// several threads counts once per thread, as in the kernel's own count.
std::multiset<std::string> factors_in(const grid_plan& grid) {
  std::multiset<std::string> out;
  for (uint32_t offset : grid.k_tab) {
    const big k = plus(big(grid.k_base), big(uint64_t{offset} * NUM_CLASSES));
    const big q = candidate_of(grid.exponent, k);
    if (pow2_mod(grid.exponent, q) == big(uint64_t{1})) out.insert(q.str());
  }
  return out;
}

grids_result run_grids(const kernel_under_test& kernel, const std::vector<grid_plan>& grids) {
  std::vector<host_sieve_launcher> launchers;
  std::vector<std::vector<uint32_t>> tabs;
  for (const grid_plan& g : grids) {
    launchers.push_back(table_launcher(kernel.id, g.exponent, g.k_base, g.bit_min));
    tabs.push_back(g.k_tab);
  }
  const launch_result r = run_host_sieve_grids(launchers, tabs);
  grids_result out;
  out.count = r.count;
  for (const int96& w : r.stored) {
    // The runner decodes the 32-bit layout (d2, d1, d0 = the three stored
    // words); trifex_71 stores 24-bit parts.
    const uint32_t words[3] = {w.d0, w.d1, w.d2};
    out.stored.insert(big::from_words(words, 3, kernel_info_for(kernel.id).word_bits).str());
  }
  return out;
}

void expect_launches_report_divisors_and_nothing_else(const kernel_under_test& kernel, int max_bit_min) {
  const std::vector<known_divisor> divisors = divisors_in_range(kernel, 20, true);
  ASSERT_GT(divisors.size(), 10u);
  for (int round = 0; round < 2; ++round) {
    std::vector<grid_plan> grids;
    std::multiset<std::string> expected;
    for (int i = 0; i < 5; ++i) {
      // Round 0 takes positions 0, 2, 4, 6, 8 ninths of the way through the list and round 1 takes
      // 1, 3, 5, 7, 9. With more than ten divisors these are ten different entries, the smallest
      // and largest included.
      const known_divisor& d = divisors[(divisors.size() - 1) * (2 * i + round) / 9];
      grids.push_back(plan_grid(d.exponent, std::min(bit_length(d.q) - 1, max_bit_min), to_u64(d.k), {}));
      const std::multiset<std::string> here = factors_in(grids.back());
      ASSERT_EQ(here.count(d.q.str()), 1u);
      // Neighbouring candidates may happen to divide M(p) too, so everything GMP finds in the grid
      // is expected, not just d.q.
      expected.insert(here.begin(), here.end());
    }
    // Beyond ten factors some would not be stored, and the comparison of stored factors below
    // would no longer be valid.
    ASSERT_LE(expected.size(), 10u);
    const grids_result r = run_grids(kernel, grids);
    EXPECT_EQ(r.count, expected.size());
    EXPECT_EQ(r.stored, expected);
  }
}

void expect_result_buffer_keeps_ten_and_counts_all(const kernel_under_test& kernel, uint32_t exponent,
                                                   uint64_t k, const std::string& q, int bit_min) {
  const struct {
    int grids;
    std::vector<int> copies;  // threads testing q besides the one plan_grid places
    // The total over all grids: 9 copies + 1 = 10, 11 + 1 = 12, and 6 * (2 + 1) = 18.
    uint32_t count;
  } cases[] = {
      {1, {1, 255, 256, 511, 600, 700, 800, 900, 1023}, 10},
      {1, {1, 2, 255, 256, 511, 600, 700, 800, 900, 1000, 1023}, 12},
      {6, {17, 900}, 18},
  };
  for (const auto& c : cases) {
    const std::vector<grid_plan> grids(c.grids, plan_grid(exponent, bit_min, k, c.copies));
    // Confirms with GMP that the grid has the intended number of hits. A neighbour that also
    // divides, or a slot that coincides with a copy, would change the total and stop the test
    // here.
    ASSERT_EQ(factors_in(grids[0]).size() * c.grids, c.count);
    const grids_result r = run_grids(kernel, grids);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.stored.size(), 10u);
    EXPECT_EQ(r.stored.count(q), 10u);
  }
}

}  // namespace trifex::test::kernel_launch
