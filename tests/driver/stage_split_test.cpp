#include "driver/stage_split.h"

#include <gtest/gtest.h>

#include "kernels/params.h"
#include "search/bit_levels.h"

namespace trifex {
namespace {

uint64_t span(uint32_t p, int lo, int hi) { return k_at_bit_level(p, hi) - k_at_bit_level(p, lo); }

TEST(StageSplit, FirstStageIsTheWidestThatFits) {
  struct split_case {
    uint32_t exponent;
    int bit_min, bit_max, stages;
  };
  const split_case cases[] = {
      {66362159, 60, 61, 1}, {66362159, 60, 75, 1}, {66362159, 70, 75, 1}, {66362159, 60, 75, 0},
      {100003, 50, 56, 1},   {100003, 1, 80, 1},    {3321928097u, 60, 90, 1}, {100003, 70, 71, 1},
  };
  for (const split_case& c : cases) {
    const int first = first_stage_bit_max(c.exponent, c.bit_min, c.bit_max, c.stages);
    SCOPED_TRACE(::testing::Message() << c.exponent << " " << c.bit_min << "-" << c.bit_max << " stages "
                                      << c.stages << " -> " << first);
    ASSERT_GT(first, c.bit_min);
    ASSERT_LE(first, c.bit_max);
    if (c.stages == 0 || span(c.exponent, c.bit_min, c.bit_max) <= STAGE_K_SPAN) {
      EXPECT_EQ(first, c.bit_max);
      continue;
    }
    // Fits, unless it is a single level; one level more would not fit.
    if (first > c.bit_min + 1) {
      EXPECT_LE(span(c.exponent, c.bit_min, first), STAGE_K_SPAN);
    }
    EXPECT_GT(span(c.exponent, c.bit_min, first + 1), STAGE_K_SPAN);
  }
}

TEST(StageSplit, Examples) {
#ifndef MORE_CLASSES
  // k(54) - k(50) = 84.4e9 fits in 105e9; k(55) - k(50) does not.
  EXPECT_EQ(first_stage_bit_max(100003, 50, 56, 1), 54);
  // 66362159: one level from 2^70 holds 8.9e12 k, far above the span.
  EXPECT_EQ(first_stage_bit_max(66362159, 70, 75, 1), 71);
  EXPECT_EQ(first_stage_bit_max(66362159, 60, 64, 1), 63);
#else
  EXPECT_EQ(first_stage_bit_max(100003, 50, 60, 1), 57);
  EXPECT_EQ(first_stage_bit_max(66362159, 60, 64, 1), 64);
#endif
}

}  // namespace
}  // namespace trifex
