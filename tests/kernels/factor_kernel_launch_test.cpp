// Every host-sieve kernel id through its launcher in the kernel table, with
// whichever arithmetic the build runs on the host device: known divisors at
// the edges of the stages the id serves are reported, in the id's words, and
// nothing else is. And the shell's contract for groups of lanes that are not
// full.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "driver/kernel_table.h"
#include "driver/mystuff.h"
#include "kernels/exponent_preprocess.h"
#include "kernels/factor_kernel_shell.cuh"
#include "kernels/k_base.h"
#include "kernels/params.h"
#include "kernels/tf_72bit.cuh"
#include "kernels/tf_96bit.cuh"
#include "kernels/tf_barrett96.cuh"
#include "support/barrett_test_support.h"
#include "support/kernel_launch_support.h"
#include "support/oracle.h"

namespace trifex {
namespace {

using test::big;
using namespace test::kernel_cases;
using namespace test::kernel_launch;

std::vector<int> host_sieve_ids() {
  std::vector<int> ids;
  for (int id = 1; id <= KERNEL_ID_MAX; ++id) {
    if (kernel_info_for(id).sieve == candidate_sieve::host) ids.push_back(id);
  }
  return ids;
}

bool serves(int id, int bit_min, int bit_max_stage) {
  mystuff_t m;
  m.exponent = 66362159;
  m.bit_min = bit_min;
  m.bit_max_stage = bit_max_stage;
  m.gpu_sieving = 0;
  return bit_min >= 1 && kernel_fits_range(id, &m) == 1;
}

struct edge_case {
  std::string what;
  known_divisor d;
  int bit_min;
};

// At the levels where the arithmetic changes (two and three words, the
// normalisation of each family, the kernel's own limits): the divisor just
// above 2^L as the first q of a stage starting at L and in the overshoot of
// the stage ending at L (the last grid of a class runs up to 2^69 past it),
// and the divisor just below 2^L at the top of the one-level stage ending at L
// and of a wider one where the kernel takes such stages.
std::vector<edge_case> edge_cases(const kernel_info& row, const std::vector<known_divisor>& divisors) {
  std::set<int> levels{21, 32, 48, 63, 64, 65, 66, 67, 71, 72, 75, 76, 77, 79, 87, 88, 92};
  levels.insert({row.min_bit_min, row.min_bit_min + 1, row.max_bit_max - 1, row.max_bit_max});
  std::vector<edge_case> out;
  for (int level : levels) {
    if (level < 21 || level > row.max_bit_max) continue;
    const big edge = power_of_two(level);
    const auto above = std::find_if(divisors.begin(), divisors.end(),
                                    [&](const known_divisor& d) { return !less(d.q, edge); });
    if (above != divisors.end() && less(above->q, power_of_two(level + 1))) {
      if (serves(row.id, level, level + 1)) out.push_back({"first q of the stage", *above, level});
      if (serves(row.id, level - 1, level) && less(minus(above->q, edge), power_of_two(kOvershootBits))) {
        out.push_back({"overshoot of the stage", *above, level - 1});
      }
    }
    if (above != divisors.begin()) {
      const known_divisor& below = *(above - 1);
      if (!less(below.q, power_of_two(level - 1))) {
        if (serves(row.id, level - 1, level)) out.push_back({"just below the stage's top", below, level - 1});
        const int wide = std::max(row.min_bit_min, level - 9);
        if (wide < level - 1 && serves(row.id, wide, level)) {
          out.push_back({"just below a wide stage's top", below, wide});
        }
      }
    }
  }
  return out;
}

class KernelLaunch : public ::testing::TestWithParam<int> {};

TEST_P(KernelLaunch, DivisorsAtTheEdgesOfStagesAreReportedAndNothingElse) {
  const kernel_info& row = kernel_info_for(GetParam());
  ASSERT_NE(row.launch, nullptr);
  const kernel_under_test kernel{row.name, row.max_bit_max, row.id, nullptr};
  const std::vector<edge_case> cases = edge_cases(row, divisors_in_range(kernel, 20, true));
  ASSERT_GE(cases.size(), 8u);

  // A few grids at a time, each on its own stream, into one result buffer
  // that must hold every factor found.
  std::size_t next = 0;
  while (next < cases.size()) {
    std::vector<grid_plan> grids;
    std::multiset<std::string> expected;
    std::string where;
    while (next < cases.size() && grids.size() < 4) {
      const edge_case& c = cases[next++];
      grids.push_back(plan_grid(c.d.exponent, c.bit_min, to_u64(c.d.k), {}, THREADS_PER_BLOCK));
      const std::multiset<std::string> here = factors_in(grids.back());
      ASSERT_EQ(here.count(c.d.q.str()), 1u) << c.what;
      expected.insert(here.begin(), here.end());
      where += " " + c.what + " " + std::to_string(c.bit_min) + ": " + c.d.q.str() + ";";
    }
    ASSERT_LE(expected.size(), static_cast<std::size_t>(MAX_FACTORS_PER_CLASS));
    const grids_result r = run_grids(kernel, grids);
    EXPECT_EQ(r.count, expected.size()) << row.name << where;
    EXPECT_EQ(r.stored, expected) << row.name << where;
  }
}

INSTANTIATE_TEST_SUITE_P(HostSieveIds, KernelLaunch, ::testing::ValuesIn(host_sieve_ids()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kernel_info_for(info.param).name);
                         });

// A group of lanes that is not full (the device-sieve source's last group of
// a block) repeats a real offset as padding: the padding is tested with the
// others but never recorded, so no factor is reported twice.
template <typename Arith>
void expect_padding_lanes_unrecorded(const known_divisor& d, int bit_min) {
  int shiftcount = 0;
  uint32_t words[6];
  compute_b_preinit(d.exponent, bit_min, Arith::word_bits, &shiftcount, words);
  typename Arith::number k_base;
  encode_k_base(to_u64(d.k), k_base);
  const struct {
    uint32_t offsets[2];
    int count;
    uint32_t found;
  } cases[] = {{{0, 0}, 2, 2}, {{0, 0}, 1, 1}, {{1, 0}, 1, 0}, {{1, 0}, 2, 1}};
  for (const auto& c : cases) {
    uint32_t res[RESULT_BUFFER_WORDS] = {};
    test_candidate_group<Arith, 2>(d.exponent, k_base, c.offsets, c.count, shiftcount,
                                   as_wide<typename Arith::preinit>(words), res);
    EXPECT_EQ(res[0], c.found) << Arith::word_bits << "-bit words, offsets " << c.offsets[0] << ", "
                               << c.offsets[1] << ", " << c.count << " real";
  }
}

TEST(KernelShell, PaddingLanesAreTestedButNeverRecorded) {
  const kernel_under_test range{"71-bit levels", 71, 0, nullptr};
  const std::vector<known_divisor> divisors = divisors_in_range(range, 65, true);
  ASSERT_FALSE(divisors.empty());
  const known_divisor& d = divisors.back();  // above 2^64 and below 2^71 + 2^69
  const int bit_min = std::min(bit_length(d.q) - 1, 70);
  const big next_q = candidate_of(d.exponent, plus(d.k, big(uint64_t{NUM_CLASSES})));
  ASSERT_NE(test::pow2_mod(d.exponent, next_q), big(uint64_t{1})) << "offset 1 must not divide";
  expect_padding_lanes_unrecorded<tf72::arithmetic>(d, bit_min);
  expect_padding_lanes_unrecorded<tf96::arithmetic<75>>(d, bit_min);
  expect_padding_lanes_unrecorded<barrett96::arithmetic<76>>(d, bit_min);
}

}  // namespace
}  // namespace trifex
