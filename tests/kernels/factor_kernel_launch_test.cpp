// Every host-sieve kernel id through its launcher in the kernel table, with
// whichever arithmetic the build runs on the host device: known divisors at
// the edges of the stages the id serves are reported, in the id's words, and
// nothing else is.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "driver/kernel_table.h"
#include "driver/mystuff.h"
#include "kernels/params.h"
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

}  // namespace
}  // namespace trifex
