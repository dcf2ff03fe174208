// Candidates and launches for the tests of the host-sieve factor kernels
// trifex_71, trifex_75 and trifex_95: a sweep of candidates over every bit
// level a kernel serves, compared with GMP, and grids on the host device
// whose factors are known in advance.
//
// Known divisors and the stream runner come from barrett_test_support.h.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/device.h"
#include "support/barrett_test_support.h"
#include "support/oracle.h"

namespace trifex::test::kernel_launch {

// A class's last launch runs up to 2^69 past its stage.
constexpr int kOvershootBits = 69;

// What the sweeps need of a kernel.
struct kernel_under_test {
  const char* name;
  int bit_max;  // the largest bit_max_stage the kernel serves
  int id;       // its row of the kernel table, whose launcher the launch tests use; 0 = none
  // 2^p mod q by the kernel's per-candidate routine, b_preinit prepared for
  // a stage starting at bit_min.
  std::function<big(uint32_t p, int bit_min, const big& q)> residue;
};

// One grid of kernel id through the kernel table's launcher, for exponent p,
// k_base and a stage starting at bit_min, as the class pipeline queues it.
kernel_cases::host_sieve_launcher table_launcher(int id, uint32_t p, uint64_t k_base, int bit_min);

// A reciprocal 1/x off by 1.5u to 3.5u (u = 2^-24) upwards (direction 1) or
// downwards (-1): within what the device's __fdividef may deliver, and
// further off than the host's.
struct skewed_reciprocal {
  int direction;
  float operator()(float x) const;
};

// For test names and failure messages.
void PrintTo(const kernel_under_test& kernel, std::ostream* os);

// The first q the kernel never receives: 2^bit_max plus the overshoot.
big range_end(const kernel_under_test& kernel);

// Collects mismatches of residues against GMP.
class residue_check {
 public:
  explicit residue_check(const kernel_under_test& kernel) : kernel_(kernel) {}
  // Checks the candidate of k (when q lies in the kernel's range).
  void candidate(uint32_t p, int bit_min, const big& k);
  // Checks q against an expected residue (GMP's when none is given).
  void value(uint32_t p, int bit_min, const big& q, const big* expected = nullptr);
  int checked() const { return checked_; }
  // Adds one failure per recorded mismatch (at most ten are described).
  void expect_none() const;

 private:
  const kernel_under_test& kernel_;
  int checked_ = 0;
  int failed_ = 0;
  std::vector<std::string> failures_;
};

// Every level from the lowest that holds candidates of p up to bit_max - 1:
// the first and last k of the level, random k across it, k up to 2^46 below
// it (k_min rounded down to a class), at the top level k up to 2^69 above
// it; each with the stage starting at the level and at a lower bit_min.
void sweep_levels(const kernel_under_test& kernel, uint32_t p, std::mt19937_64& rng, residue_check& check);

// Known prime factors and products of two factors of one exponent that lie in
// the kernel's range (at least min_bits bits), ascending; for launches only
// those whose k a 64-bit k_base reaches.
std::vector<kernel_cases::known_divisor> divisors_in_range(const kernel_under_test& kernel, int min_bits,
                                                           bool for_launch = false);

// One grid of `threads` threads for exponent p: thread `slot` and every
// thread in `copies` test k, the others neighbouring candidates of k's class.
struct grid_plan {
  uint32_t exponent;
  int bit_min;
  uint64_t k_base;
  std::vector<uint32_t> k_tab;
};
grid_plan plan_grid(uint32_t p, int bit_min, uint64_t k, const std::vector<int>& copies, int threads = 1024);

// The q of the grid's threads that divide M(p), by GMP, as decimal strings.
std::multiset<std::string> factors_in(const grid_plan& grid);

struct grids_result {
  uint32_t count = 0;                 // word 0 of the result buffer
  std::multiset<std::string> stored;  // the recorded factors, decoded
};

// Runs the grids on one stream each, all into one cleared result buffer.
grids_result run_grids(const kernel_under_test& kernel, const std::vector<grid_plan>& grids);

// Known divisors spread over the kernel's levels (at least 20 bits), one grid
// each with the stage starting at the divisor's level (at most max_bit_min),
// five grids on streams of their own into one result buffer, twice: every
// divisor of M(p) among the grids' candidates is reported once, nothing else.
void expect_launches_report_divisors_and_nothing_else(const kernel_under_test& kernel, int max_bit_min);

// Ten factors fill every slot of the result buffer; beyond ten only the count
// grows, also when several streams write it at once. Runs grids in which many
// threads test the divisor q = 2*k*exponent + 1 and checks count and slots.
void expect_result_buffer_keeps_ten_and_counts_all(const kernel_under_test& kernel, uint32_t exponent,
                                                   uint64_t k, const std::string& q, int bit_min);

}  // namespace trifex::test::kernel_launch
