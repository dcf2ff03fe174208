/*
 * Checks the timer and my_usleep against the running clock, and the printed reports as text
 * captured from stdout. timer_start fills a timer_value with seconds and microseconds, and
 * timer_elapsed_us gives the distance from that value to now. Where a start in the past or future
 * is needed, a test shifts the fields of a fresh value instead of waiting. Sleeps are judged by
 * minimum times, because a busy host can lengthen them.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/text_parts.h"

namespace trifex {
namespace {

using test::lines_of;

TEST(Timer, FieldsAreSecondsAndMicroseconds) {
  timer_value t;
  timer_start(&t);
  EXPECT_GE(t.sec, 0);
  EXPECT_GE(t.usec, 0);
  EXPECT_LT(t.usec, 1000000);
}

TEST(Timer, NullTimerIsAccepted) {
  timer_start(nullptr);
  EXPECT_EQ(timer_elapsed_us(nullptr), 0u);
}

TEST(Timer, ElapsedIsSmallRightAfterStart) {
  timer_value t;
  timer_start(&t);
  // Far below the 2^63 a negative difference would show up as.
  EXPECT_LT(timer_elapsed_us(&t), 60u * 1000000u);
}

TEST(Timer, StartAheadOfNowGivesZero) {
  timer_value t;
  timer_start(&t);
  timer_value ahead = t;
  ahead.sec += 100;
  EXPECT_EQ(timer_elapsed_us(&ahead), 0u);
  ahead = t;
  ahead.usec += 500000;  // may carry past a second boundary; still ahead
  // Carry by hand so that usec stays below 1000000: 10 s 700000 us becomes 11 s 200000 us.
  if (ahead.usec >= 1000000) {
    ahead.usec -= 1000000;
    ahead.sec += 1;
  }
  EXPECT_EQ(timer_elapsed_us(&ahead), 0u);
}

TEST(Timer, ReadingsNeverDecrease) {
  timer_value t;
  timer_start(&t);
  uint64_t previous = 0;
  for (int i = 0; i < 100000; ++i) {
    const uint64_t now = timer_elapsed_us(&t);
    // Equal readings are fine, since two calls can fall within the same microsecond; only a step
    // backwards fails.
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(Timer, ElapsedCountsAcrossSecondBoundaries) {
  timer_value t;
  timer_start(&t);
  timer_value earlier = t;
  earlier.sec -= 2;  // two seconds ago
  EXPECT_GE(timer_elapsed_us(&earlier), 2000000u);
  earlier = t;
  earlier.sec -= 1;
  earlier.usec = 999999;  // just under t.sec, whatever t.usec is
  // The start lies 1000000 + t.usec - 999999 = t.usec + 1 microseconds before t, so t.usec =
  // 250000 requires at least 250001. The microsecond difference alone is usually negative here and
  // has to borrow from the seconds.
  EXPECT_GE(timer_elapsed_us(&earlier), static_cast<uint64_t>(t.usec) + 1);
}

// Whole milliseconds only; checked by lower bounds, never by upper bounds.
TEST(Sleep, SleepsWholeMilliseconds) {
  // The minimum drops any part of a request below 1000 us, so 1999 must last 1000 us and 999 may
  // return at once.
  const struct {
    unsigned long request_us;
    uint64_t at_least_us;
  } cases[] = {{0, 0}, {999, 0}, {1000, 1000}, {1999, 1000}, {2500, 2000}, {20000, 20000}};
  for (const auto& c : cases) {
    timer_value t;
    timer_start(&t);
    my_usleep(c.request_us);
    EXPECT_GE(timer_elapsed_us(&t), c.at_least_us) << c.request_us;
  }
}

TEST(Sleep, SleepTestPrintsEightLines) {
  testing::internal::CaptureStdout();
  run_sleep_test(20000);
  const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 8u);
  const std::regex format(R"(my_usleep\(( *\d+)\): t_min = ( *\d+)us, t_max = ( *\d+)us, t_avg = ( *\d+)us)");
  // Each number right-aligned in at least six columns.
  const auto six_wide = [](const std::string& field) {
    char text[32];
    // stoull skips the leading spaces, so printing the number again and comparing text catches
    // both missing and surplus padding. 1000 must come with two spaces, while seven digits may
    // exceed the width.
    std::snprintf(text, sizeof text, "%6llu", std::stoull(field));
    return field == text;
  };
  unsigned long request = 1000;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, format)) << line;
    EXPECT_EQ(std::stoul(m[1].str()), request);
    for (int field = 1; field <= 4; ++field) EXPECT_TRUE(six_wide(m[field].str())) << line;
    const uint64_t t_min = std::stoull(m[2].str());
    const uint64_t t_max = std::stoull(m[3].str());
    const uint64_t t_avg = std::stoull(m[4].str());
    EXPECT_GE(t_min, request) << line;
    EXPECT_LE(t_min, t_avg) << line;
    EXPECT_LE(t_avg, t_max) << line;
    // Eight lines take the request from 1000 to 128000 us.
    request *= 2;
  }
}

TEST(TimerTestMode, StepsOfAShortRun) {
  const timer_step_stats stats = measure_timer_steps(20000);
  EXPECT_EQ(stats.negative_steps, 0u);
  EXPECT_GT(stats.positive_steps, 0u);
  // Each reading counts as exactly one kind of step, so the three counts must add up.
  EXPECT_EQ(stats.readings, stats.negative_steps + stats.zero_steps + stats.positive_steps);
  EXPECT_GE(stats.smallest_step, 1u);
  EXPECT_LE(stats.smallest_step, stats.biggest_step);
}

TEST(TimerTestMode, ReportFormat) {
  timer_step_stats stats;
  stats.readings = 123456;
  stats.negative_steps = 0;
  stats.zero_steps = 100000;
  stats.positive_steps = 23456;
  stats.smallest_step = 1;
  stats.biggest_step = 87;
  testing::internal::CaptureStdout();
  print_timer_step_stats(stats);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  123456 time measurements within ten seconds\n"
            "  negative steps: 0\n"
            "  zero steps:     100000\n"
            "  positive steps: 23456\n"
            "  smallest (non-zero) time step: 1usec\n"
            "  biggest time step:             87usec\n");
}

}  // namespace
}  // namespace trifex
