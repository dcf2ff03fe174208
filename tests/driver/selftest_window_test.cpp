#include <gtest/gtest.h>

#include "driver/tf.h"
#include "kernels/params.h"

namespace trifex {
namespace {

TEST(SelftestWindow, NarrowsAroundTheHint) {
  // Row 2 of the self-test table: M49635893, 2^67, k = 2822192209735.
  const uint64_t hint = 2822192209735ULL;
  const uint64_t w = SELFTEST_WINDOW;
  uint64_t k_min = 1486564899614ULL;  // k limits of 2^67 and 2^68
  uint64_t k_max = 2973129799229ULL;
  narrow_to_selftest_window(hint, w, 1234, &k_min, &k_max);
  const uint64_t start = hint - 1234 - hint % w - 2 * w;
  EXPECT_EQ(k_min, start);
  EXPECT_EQ(k_max, start + 4 * w);
  EXPECT_LE(k_min, hint);
  EXPECT_GE(k_max, hint);
}

TEST(SelftestWindow, WrapBelowZeroKeepsTheStagesLowerLimit) {
  // k = 1 rows: the start wraps around and lies above the hint, so the
  // stage's own lower limit stays; the end lies beyond the stage's k_max.
  uint64_t k_min = 0;
  uint64_t k_max = 8;
  narrow_to_selftest_window(1, SELFTEST_WINDOW, 500, &k_min, &k_max);
  EXPECT_EQ(k_min, 0u);
  EXPECT_EQ(k_max, 8u);
}

TEST(SelftestWindow, KAboveTwoToTheSixtyThree) {
  // Row 210: M51612269, 2^90, k = 17856408109488433059.
  const uint64_t hint = 17856408109488433059ULL;
  // The limit of 2^91 does not fit in 64 bits and reads as 1, below k_min:
  // the window's end replaces it.
  uint64_t k_min = 11992691498269338584ULL;
  uint64_t k_max = 1;
  narrow_to_selftest_window(hint, SELFTEST_WINDOW_WIDE, 32767, &k_min, &k_max);
  EXPECT_LE(k_min, hint);
  EXPECT_GE(k_max, hint);
  EXPECT_EQ(k_max - k_min, 4 * SELFTEST_WINDOW_WIDE);
}

TEST(SelftestWindow, EndBeyondStageLimitIsNotApplied) {
  uint64_t k_min = 1000;
  uint64_t k_max = 2000;
  narrow_to_selftest_window(1500, SELFTEST_WINDOW, 0, &k_min, &k_max);
  EXPECT_EQ(k_min, 1000u);  // the start wrapped around
  EXPECT_EQ(k_max, 2000u);  // the end lies beyond k_max
}

}  // namespace
}  // namespace trifex
