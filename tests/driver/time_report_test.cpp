/*
 * Pins the exact text of time_report(), which turns milliseconds and the number of classes
 * finished before a restart into one total line, or into two lines with an estimate for all
 * classes.
 */
#include "driver/time_report.h"

#include <gtest/gtest.h>

#include "kernels/params.h"

namespace trifex {
namespace {

// The largest unit that is not zero decides where the line starts, and smaller units stay even at
// zero: 3600000 ms gives 1h 0m 0.000s.
TEST(TimeReport, UnitsFollowTheDuration) {
  struct report_case {
    uint64_t elapsed_ms;
    const char* expected;
  };
  const report_case cases[] = {
      {0, "tf(): total time spent:  0.000s\n\n"},
      {1234, "tf(): total time spent:  1.234s\n\n"},
      {59999, "tf(): total time spent: 59.999s\n\n"},
      {60000, "tf(): total time spent:  1m  0.000s\n\n"},
      {60001, "tf(): total time spent:  1m  0.001s\n\n"},
      {3723004, "tf(): total time spent:  1h  2m  3.004s\n\n"},
      {3600000, "tf(): total time spent:  1h  0m  0.000s\n\n"},
      {86400000, "tf(): total time spent: 1d  0h  0m  0.000s\n\n"},
      {3 * 86400000ULL + 5 * 3600000ULL + 7 * 60000ULL + 9999, "tf(): total time spent: 3d  5h  7m  9.999s\n\n"},
  };
  for (const report_case& c : cases) EXPECT_EQ(time_report(c.elapsed_ms, 0), c.expected) << c.elapsed_ms;
}

// 40000 ms for half the classes makes 80000 ms in all, hence 1m 20.000s.
TEST(TimeReport, AfterARestartBothLinesShareTheEstimatesUnits) {
  // Half the classes were done before the restart: the estimate doubles,
  // and its minutes show in both lines.
  const int half = CLASSES_WITH_FACTORS / 2;
  EXPECT_EQ(time_report(40000, half),
            "tf(): time spent since restart:    0m 40.000s\n"
            "      estimated total time spent:  1m 20.000s\n\n");
}

// No class is left to scale by, so the estimate is the elapsed time itself.
TEST(TimeReport, ResumeWithEveryClassDoneDoesNotDivideByZero) {
  EXPECT_EQ(time_report(5, CLASSES_WITH_FACTORS),
            "tf(): time spent since restart:    0.005s\n"
            "      estimated total time spent:  0.005s\n\n");
}

}  // namespace
}  // namespace trifex
