/*
 * Checks the text that show_progress builds from a mystuff_t state and a layout of percent
 * placeholders. Most tests start from status_line_state, change a few fields and let
 * captured_progress stand in for both the screen and the clock, so the output can be compared
 * character by character. Two parameterised suites cover the single placeholders and the line
 * endings. The remaining tests cover what depends on more than one field or call: the number of
 * clock reads, the repeated header, the splitting of long lines and the limit on the layout
 * length.
 */
#include "io/progress.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/params.h"
#include "support/text_shape.h"

namespace trifex {
namespace {

using test::has_shape;

// Collects what show_progress prints, piece by piece, and serves a fixed
// clock that counts how often it was read.
struct captured_progress {
  // One element per call of the write callback, not per line. The buffer tests rely on these
  // boundaries to see how a long line was split.
  std::vector<std::string> pieces;
  int clock_reads = 0;
  std::time_t clock_value = 1700000000;  // 2023-11-14, any fixed instant will do

  // Both callbacks hold a pointer to this object, so it must stay alive and in place while the
  // returned progress_output is in use. The text arrives as a view and is copied at once, because
  // the printer may reuse its buffer after the call.
  progress_output output() {
    return {[this](std::string_view text) { pieces.emplace_back(text); },
            [this] {
              ++clock_reads;
              return clock_value;
            }};
  }
  std::string text() const {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
};

// A normal run in full print mode with the header already printed, so that a
// call yields exactly one status line.
mystuff_t status_line_state() {
  mystuff_t m;
  m.mode = MODE_NORMAL;
  m.print_mode = 0;
  // Above zero, so no header is due and the captured text starts with the status line itself.
  m.header_countdown = 10;
  m.progress_header = "HEADER";
  m.exponent = 66362159;
  m.bit_min = 70;
  m.bit_max_stage = 71;
  m.class_number = 7;
  m.class_counter = 1;
  m.class_time = 1000;
  m.grid_count = 10;
  m.threads_per_grid = 1000;
  m.cpu_wait = 12.5f;
  m.sieve_primes = 25000;
  m.gpu_sieve_primes = 82486;
  m.gpu_sieve_processing_size = 16384;
  m.ghz_days = 3.6;
  return m;
}

// Takes the state by value: the layout set here and whatever show_progress changes, such as the
// header countdown, do not reach the caller's copy. A test that needs state to carry over from
// line to line has to call show_progress itself.
std::string status_line(mystuff_t m, const std::string& layout) {
  m.progress_format = layout;
  captured_progress capture;
  show_progress(&m, capture.output());
  return capture.text();
}

struct placeholder_case {
  // Becomes part of the gtest test name, so it must be unique in the table and may hold only
  // characters that gtest accepts there.
  const char* name;
  const char* layout;
  std::function<void(mystuff_t&)> setup;
  std::string expected;  // without the line end

  // gtest finds this by argument lookup and prints the layout for a failed case instead of the raw
  // bytes of the struct.
  friend void PrintTo(const placeholder_case& c, std::ostream* os) { *os << c.layout; }
};

class ProgressPlaceholder : public ::testing::TestWithParam<placeholder_case> {};

TEST_P(ProgressPlaceholder, PrintsItsText) {
  const placeholder_case& c = GetParam();
  mystuff_t m = status_line_state();
  c.setup(m);
  EXPECT_EQ(status_line(m, c.layout), c.expected + "\n");
}

// For cases that use the base state as it is. The test calls setup without checking it, and an
// empty std::function would throw.
void none(mystuff_t&) {}

// One class left, so the time left is the class time rounded to seconds.
std::function<void(mystuff_t&)> one_class_left_taking_ms(uint64_t ms) {
  // With one class left the estimate equals the class time, so a case can place it right at a
  // change of format: 3599000 ms is 3599 s and prints as 59m59s, while 3600000 ms prints as 1h00m.
  return [ms](mystuff_t& m) {
    m.class_counter = CLASSES_WITH_FACTORS - 1;
    m.class_time = ms;
  };
}

// With the host sieve the candidates of a class are grids times threads per grid, e.g. 10 * 1000 =
// 10000, shown as 0.01M. Divided by the class time this gives the rate: 1000 * 1000 in 1000 ms is
// 1.00 million per second.
std::function<void(mystuff_t&)> host_grids(int grids, int per_grid, uint64_t ms = 1000) {
  return [=](mystuff_t& m) {
    m.grid_count = grids;
    m.threads_per_grid = per_grid;
    m.class_time = ms;
  };
}

// A cpu_wait of -2 selects the device sieve. Candidates are then grids times
// gpu_sieve_processing_size: 100 * 16384 = 1638400, shown as 1.64M.
std::function<void(mystuff_t&)> device_grids(int grids, uint64_t ms = 1000) {
  return [=](mystuff_t& m) {
    m.cpu_wait = -2.0f;
    m.grid_count = grids;
    m.threads_per_grid = 1;  // must not be used with the device sieve
    m.class_time = ms;
  };
}

// Expected texts include the padding, since columns must line up. The unit of %n follows the exact
// count, not the rounded text: 61035 device grids give 999997440 candidates and print as 1000.00M,
// one grid more gives 1000013824 and prints as 1.00G. 5000 * 1048576 = 5242880000 does not fit in
// 32 bits, so the product needs a wider type. The rate %r drops to one decimal from 999.99 on,
// which is why 999990 grids print as 1000.0 there but as 999.99M under %n.
const placeholder_case placeholder_cases[] = {
    {"ClassNumber", "%C", [](mystuff_t& m) { m.class_number = 7; }, "   7"},
    {"ClassCounter", "%c", [](mystuff_t& m) { m.class_counter = 5; }, "  5"},
    {"PercentHalf", "%p", [](mystuff_t& m) { m.class_counter = CLASSES_WITH_FACTORS / 2; }, " 50.0"},
    {"PercentDone", "%p", [](mystuff_t& m) { m.class_counter = CLASSES_WITH_FACTORS; }, "100.0"},
    {"PercentQuarter", "%p", [](mystuff_t& m) { m.class_counter = CLASSES_WITH_FACTORS / 4; }, " 25.0"},

    {"EtaShortClass", "%e", [](mystuff_t& m) { m.class_time = 250; }, "  n.a."},
    {"EtaJustLongEnough", "%e",
     [](mystuff_t& m) {
       // One millisecond above the longest class time that still prints n.a. With 95 classes left,
       // 95 * 251 = 23845 ms, which rounds to 24 s.
       m.class_time = 251;
       m.class_counter = CLASSES_WITH_FACTORS - 95;
     },
     " 0m24s"},
    {"EtaRoundsToNearestSecond", "%e", one_class_left_taking_ms(1499), " 0m01s"},
    {"EtaLastMinuteForm", "%e", one_class_left_taking_ms(3599000), "59m59s"},
    {"EtaFirstHourForm", "%e", one_class_left_taking_ms(3600000), " 1h00m"},
    {"EtaLastHourForm", "%e", one_class_left_taking_ms(86399000), "23h59m"},
    {"EtaFirstDayForm", "%e", one_class_left_taking_ms(86400000), " 1d00h"},
    {"EtaManyDays", "%e", one_class_left_taking_ms(903600000), "10d11h"},
    {"EtaNothingLeft", "%e",
     [](mystuff_t& m) {
       // The class time is long enough for an estimate, so zero classes left must give a zero time
       // and not n.a.
       m.class_counter = CLASSES_WITH_FACTORS;
       m.class_time = 5000;
     },
     " 0m00s"},
    {"EtaSelftest", "%e",
     [](mystuff_t& m) {
       // 100 s per class would be plenty for an estimate; the mode alone makes it n.a.
       m.mode = MODE_SELFTEST_FULL;
       m.class_time = 100000;
     },
     "  n.a."},

    // 14.4135 GHz-days: exponent 66362159 from 2^72 to 2^73.
    {"GhzDaysPerDay", "%g",
     [](mystuff_t& m) {
       // At 30 s per class a day holds 2880 classes. Each is worth 14.4135 / CLASSES_WITH_FACTORS,
       // so 960 classes give 2880 * 14.4135 / 960 = 43.24, and 96 classes give ten times that.
       m.ghz_days = 14.4135;
       m.class_time = 30000;
     },
     CLASSES_WITH_FACTORS == 96 ? " 432.40" : "  43.24"},
    {"GhzDaysSelftest", "%g", [](mystuff_t& m) { m.mode = MODE_SELFTEST_FULL; }, "   n.a."},

    {"TimeMilliseconds", "%t", [](mystuff_t& m) { m.class_time = 1234; }, " 1.234"},
    {"TimeBelow100s", "%t", [](mystuff_t& m) { m.class_time = 99999; }, "99.999"},
    {"Time100s", "%t", [](mystuff_t& m) { m.class_time = 100000; }, "100.00"},
    {"Time1000s", "%t", [](mystuff_t& m) { m.class_time = 1000000; }, "1000.0"},
    {"Time10000s", "%t", [](mystuff_t& m) { m.class_time = 10000000; }, " 10000"},

    {"CandidatesHostMillions", "%n", host_grids(10, 1000), "  0.01M"},
    {"CandidatesHostBelowSwitch", "%n", host_grids(999990, 1000), "999.99M"},
    {"CandidatesHostAtSwitch", "%n", host_grids(1000000, 1000), "  1.00G"},
    {"CandidatesHostBeyond32Bits", "%n", host_grids(5000, 1048576), "  5.24G"},
    {"CandidatesDeviceMillions", "%n", device_grids(100), "  1.64M"},
    {"CandidatesDeviceLastMillions", "%n", device_grids(1000000000 / 16384), "1000.00M"},
    {"CandidatesDeviceFirstBillions", "%n", device_grids(1000000000 / 16384 + 1), "  1.00G"},

    {"RateHost", "%r", host_grids(1000, 1000), "  1.00"},
    {"RateJustBelowSwitch", "%r", host_grids(999989, 1000), "999.99"},
    {"RateAtSingleBoundary", "%r", host_grids(999990, 1000), "1000.0"},
    {"RateFast", "%r", host_grids(2000000, 1000), "2000.0"},
    {"RateDevice", "%r", device_grids(1000), " 16.38"},

    {"SieveHost", "%s", none, "  25000"},
    {"SieveDevice", "%s", [](mystuff_t& m) { m.cpu_wait = -2.0f; }, "  82485"},
    {"WaitAlwaysNa", "%w", none, "(n.a.)"},
    {"WaitPercent", "%W", none, " 12.50"},
    {"WaitZero", "%W", [](mystuff_t& m) { m.cpu_wait = 0.0f; }, "  0.00"},
    {"WaitNotMeasured", "%W", [](mystuff_t& m) { m.cpu_wait = -1.0f; }, "  n.a."},
    {"WaitDeviceSieve", "%W", [](mystuff_t& m) { m.cpu_wait = -2.0f; }, "  n.a."},

    {"Exponent", "%M|", none, "66362159  |"},
    {"LargeExponent", "%M|", [](mystuff_t& m) { m.exponent = 4294967291u; }, "4294967291|"},
    {"BitLevels", "%l-%u", none, "70-71"},
    {"SmallBitLevels", "%l-%u",
     [](mystuff_t& m) {
       // One-digit levels are padded to two characters so that the columns after them do not
       // shift.
       m.bit_min = 5;
       m.bit_max_stage = 9;
     },
     " 5- 9"},
    {"UserAndComputer", "%U@%H",
     [](mystuff_t& m) {
       m.v5_user_id = "alice";
       m.computer_id = "box1";
     },
     "alice@box1"},
    {"EmptyIdentity", "[%U%H]", none, "[]"},

    {"DoublePercent", "100%%", none, "100%"},
    {"UnknownPlaceholder", "%x%Z", none, "%x%Z"},
    {"TrailingPercent", "done%", none, "done%"},
    {"PlainText", "no placeholders", none, "no placeholders"},
    {"EmptyFormat", "", none, ""},
};

INSTANTIATE_TEST_SUITE_P(Placeholders, ProgressPlaceholder, ::testing::ValuesIn(placeholder_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressLine, DefaultLayoutComposesEveryField) {
  mystuff_t m = status_line_state();
  m.class_counter = CLASSES_WITH_FACTORS / 2;
  m.class_time = 30000;
  m.ghz_days = 14.4135;
  m.progress_format = "%d %T  %p %e | %M %l-%u |   %g  %s  %W%%";
  captured_progress capture;
  show_progress(&m, capture.output());
  const std::string line = capture.text();

  std::tm local{};
  ASSERT_NE(localtime_r(&capture.clock_value, &local), nullptr);
  char when[32];
  std::strftime(when, sizeof when, "%b %d %H:%M", &local);
  // Half the classes are left at 30 s each: 48 * 30 s = 24 min, or 480 * 30 s = 4 h.
  const std::string eta = CLASSES_WITH_FACTORS == 96 ? "24m00s" : " 4h00m";
  const std::string rate = CLASSES_WITH_FACTORS == 96 ? " 432.40" : "  43.24";
  EXPECT_EQ(line, std::string(when) + "   50.0 " + eta + " | 66362159   70-71 |   " + rate +
                      "    25000   12.50%\n");
  // The layout holds both a date and a time; a single read keeps them from falling on two sides of
  // midnight.
  EXPECT_EQ(capture.clock_reads, 1);
}

TEST(ProgressLine, DateAndTimeAreReadOncePerLine) {
  mystuff_t m = status_line_state();
  m.progress_format = "%d %T %d %T";
  captured_progress capture;
  show_progress(&m, capture.output());
  EXPECT_EQ(capture.clock_reads, 1);
  EXPECT_TRUE(has_shape(capture.text(), "Aaa 99 99:99 Aaa 99 99:99\n"))
      << capture.text();

  // Lines without a date or time never read the clock.
  m.progress_format = "%C %p";
  captured_progress without_clock;
  show_progress(&m, without_clock.output());
  EXPECT_EQ(without_clock.clock_reads, 0);
}

TEST(ProgressLine, StandardClockGivesDateAndTimeShapes) {
  mystuff_t m = status_line_state();
  m.progress_format = "%d|%T";
  captured_progress capture;
  progress_output out = progress_output::standard();
  // Only the writer is replaced, so the date and time come from the real clock. Their digits vary,
  // hence the comparison by shape.
  out.write = [&capture](std::string_view text) { capture.pieces.emplace_back(text); };
  show_progress(&m, out);
  EXPECT_TRUE(has_shape(capture.text(), "Aaa 99|99:99\n"))
      << capture.text();
}

struct line_end_case {
  int mode;
  int print_mode;
  const char* ending;

  friend void PrintTo(const line_end_case& c, std::ostream* os) {
    *os << "mode " << c.mode << " print_mode " << c.print_mode;
  }
};

class ProgressLineEnd : public ::testing::TestWithParam<line_end_case> {};

// In compact mode a normal run ends its line with a carriage return, so that the next status line
// overwrites it on a terminal.
TEST_P(ProgressLineEnd, DependsOnModeAndPrintMode) {
  const line_end_case c = GetParam();
  mystuff_t m = status_line_state();
  m.mode = c.mode;
  m.print_mode = c.print_mode;
  EXPECT_EQ(status_line(m, "%C"), std::string("   7") + c.ending);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProgressLineEnd,
                         ::testing::Values(line_end_case{MODE_NORMAL, 0, "\n"},
                                           line_end_case{MODE_NORMAL, 1, "\r"},
                                           line_end_case{MODE_SELFTEST_FULL, 0, "\n"},
                                           line_end_case{MODE_SELFTEST_FULL, 1, ""}));

TEST(ProgressLine, QuickSelftestPrintsNothing) {
  mystuff_t m = status_line_state();
  m.mode = MODE_SELFTEST_QUICK;
  // A header would be due now. That the countdown is still 0 afterwards shows that a quick
  // self-test leaves the header state alone as well.
  m.header_countdown = 0;
  m.progress_format = "%C";
  captured_progress capture;
  show_progress(&m, capture.output());
  EXPECT_TRUE(capture.pieces.empty());
  EXPECT_EQ(m.header_countdown, 0);
}

// Which of `lines` consecutive status lines of one run get the header above them.
std::vector<int> header_positions(int print_mode, int lines) {
  // Declared outside the loop on purpose: show_progress keeps its countdown in this object, and a
  // fresh state per line would print the header each time.
  mystuff_t m = status_line_state();
  m.print_mode = print_mode;
  m.header_countdown = 0;  // as tf leaves it at the start of a run
  m.progress_format = "line";
  std::vector<int> positions;
  for (int i = 1; i <= lines; ++i) {
    captured_progress capture;
    show_progress(&m, capture.output());
    const std::string text = capture.text();
    // A search from the end that may only match at position 0, which makes it a test for a prefix.
    if (text.rfind("HEADER\n", 0) == 0) positions.push_back(i);
  }
  return positions;
}

TEST(ProgressHeader, RepeatsEveryTwentyLinesInFullMode) {
  EXPECT_EQ(header_positions(0, 45), (std::vector<int>{1, 21, 41}));
}

TEST(ProgressHeader, PrintedOnceInCompactMode) {
  EXPECT_EQ(header_positions(1, 45), (std::vector<int>{1}));
}

TEST(ProgressLine, LongTextsArePrintedInPiecesThatFitTheLineBuffer) {
  mystuff_t m = status_line_state();
  const std::string user(49, 'u');
  const std::string computer(49, 'h');
  m.v5_user_id = user;
  m.computer_id = computer;
  m.progress_format = "%U %H %U %H %U %H %M";
  captured_progress capture;
  show_progress(&m, capture.output());

  // Each pair is 49 + 1 + 49 + 1 = 100 characters, so the whole line is over 300 and cannot fit
  // into one piece of 255.
  const std::string pair = user + " " + computer + " ";
  EXPECT_EQ(capture.text(), pair + pair + pair + "66362159  \n");
  ASSERT_GE(capture.pieces.size(), 2u);
  for (std::size_t i = 0; i < capture.pieces.size(); ++i) {
    EXPECT_LE(capture.pieces[i].size(), 255u);
    // Every piece but the last is handed on as soon as it exceeds 200 characters.
    if (i + 1 < capture.pieces.size()) {
      // The two limits belong together: a buffer holding 200 characters is not yet handed on, and
      // a 49-character name on top makes 249, which still fits.
      EXPECT_GT(capture.pieces[i].size(), 200u);
    }
  }
}

// A single name of 600 characters exceeds the buffer by itself, so flushing between placeholders
// is not enough; the name has to be split, here into at least three pieces, without losing a
// character.
TEST(ProgressLine, UserTextsLongerThanTheLineBufferStayWhole) {
  mystuff_t m = status_line_state();
  m.v5_user_id = std::string(600, 'x');
  m.progress_format = "<%U>";
  captured_progress capture;
  show_progress(&m, capture.output());
  EXPECT_EQ(capture.text(), "<" + std::string(600, 'x') + ">\n");
  for (const std::string& piece : capture.pieces) EXPECT_LE(piece.size(), 255u);
}

TEST(ProgressLine, LayoutIsReadUpTo250Characters) {
  mystuff_t m = status_line_state();
  EXPECT_EQ(status_line(m, std::string(300, 'a')), std::string(250, 'a') + "\n");
  // A placeholder that starts inside the limit is still expanded whole.
  EXPECT_EQ(status_line(m, std::string(249, 'a') + "%l"), std::string(249, 'a') + "70\n");
}

}  // namespace
}  // namespace trifex
