// The self-test through the real factoring path on the host device: a fixed
// sample of the table, and what the statistics block and verdict print.
#include "driver/selftest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/selftest_table.h"
#include "driver/startup.h"
#include "kernels/params.h"
#include "sieve/gpusieve/gpusieve.h"
#include "sieve/host_sieve.h"
#include "support/text_parts.h"

namespace trifex {
namespace {

using test::occurrences;

// First and last row of every group and three between, so every family and
// every kernel id is covered.
std::vector<int> sample_rows() {
  // Each entry is a group's first row. SELFTEST_CASES closes the list, so the last group finds its
  // end as the others do, and the loop below stops one entry short.
  const int group_first[] = {0, 211, 679, 981, 1320, 1557, 2597, 2705, 2791, SELFTEST_CASES};
  std::vector<int> rows;
  for (int g = 0; g + 1 < static_cast<int>(std::size(group_first)); ++g) {
    const int first = group_first[g];
    const int last = group_first[g + 1] - 1;
    // Multiplying before dividing makes i = 4 land exactly on the last row: the first group, rows
    // 0 to 210, gives 0, 52, 105, 157 and 210.
    for (int i = 0; i <= 4; ++i) rows.push_back(first + (last - first) * i / 4);
  }
  return rows;
}

// Holds the settings and resources both table runs share. The buffers are created from m_, so its
// fields are set first, and TearDown releases in reverse order.
class Selftest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.verbosity = 1;
    m_.threads_per_grid = 32768;
    m_.progress_header = "";
    m_.progress_format = "";
    m_.selftest_offset = 12345;
    m_.selftest_kind = 1;
    create_streams_and_buffers(&m_);
    host_sieve_setup();
  }
  void TearDown() override {
    host_sieve_release();
    release_streams_and_buffers(&m_);
  }
  mystuff_t m_;
};

TEST_F(Selftest, SampleOfTheTablePassesWithEveryKernel) {
  // With the device sieve on, the rows whose exponent it can serve also run
  // the ids 10..17.
  m_.mode = MODE_SELFTEST_FULL;
  m_.gpu_sieving = 1;
  m_.gpu_sieve_size = 4 * 1024 * 1024;  // the smallest sieve is plenty for the windows
  m_.compcap_major = 7;                 // what the host device reports
  m_.compcap_minor = 5;
  m_.max_shared_memory_per_mp = 65536;
  const std::vector<int> rows = sample_rows();
  ::testing::internal::CaptureStdout();
  gpusieve_setup(&m_);
  selftest_counts counts;
  const int r = run_selftest_rows(&m_, rows, true, &counts);
  // Released, and the capture ended, before the first ASSERT: a failing ASSERT returns from the
  // test at once and would skip both.
  gpusieve_release(&m_);
  const std::string screen = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(r, 0) << screen;
  EXPECT_EQ(counts.successful, counts.tests) << screen;
  EXPECT_EQ(counts.no_factor + counts.wrong_factor + counts.other, 0);
  // Starts at 1 because id 0 is the "UNKNOWN kernel" entry, which no passing test counts under.
  for (int id = 1; id <= KERNEL_ID_MAX; ++id) {
    EXPECT_GT(counts.kernel_success[id], 0) << id;
    EXPECT_EQ(counts.kernel_fail[id], 0) << id;
  }
  // One such line per test, but one header per row: a row runs several kernels, so the two totals
  // differ. The header's leading run of # is followed by a space, so only its end matches.
  EXPECT_EQ(occurrences(screen, "selftest for M"), counts.tests);
  EXPECT_EQ(occurrences(screen, "##########\n"), static_cast<int>(rows.size()));
  EXPECT_NE(screen.find("########## testcase 2867/2867 ##########\n"), std::string::npos);
  EXPECT_EQ(screen.find("ERROR"), std::string::npos) << screen;
}

// Compares the whole captured output, so a single extra line fails the test even when all 55 tests
// pass.
TEST_F(Selftest, QuickTestIsSilentAndPasses) {
  m_.mode = MODE_SELFTEST_QUICK;
  ::testing::internal::CaptureStdout();
  const int r = selftest(&m_, SELFTEST_QUICK);
  const std::string screen = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 0);
  EXPECT_EQ(screen,
            "Selftest statistics\n"
            "  number of tests           55\n"
            "  successfull tests         55\n"
            "\n"
            "selftest PASSED!\n\n");
}

// Returns the printed text and hands the verdict back through the pointer, so callers check the
// verdict in a later statement.
std::string report(const selftest_counts& c, bool full, int offset, int* verdict) {
  ::testing::internal::CaptureStdout();
  *verdict = report_selftest(c, full, offset);
  return ::testing::internal::GetCapturedStdout();
}

TEST(SelftestReport, FailuresAreCountedByKindAndNamed) {
  selftest_counts c;
  // The figures agree with each other: 14 + 3 + 2 + 1 = 20 tests, and the kernel failures 4 + 2
  // match the 6 failures by kind.
  c.tests = 20;
  c.successful = 14;
  c.no_factor = 3;
  c.wrong_factor = 2;
  c.other = 1;
  c.kernel_success[1] = 14;
  c.kernel_fail[1] = 4;
  c.kernel_fail[17] = 2;
  // Neither verdict value, so a result that was never stored would show.
  int verdict = -1;
  EXPECT_EQ(report(c, false, 777, &verdict),
            "Selftest statistics\n"
            "  number of tests           20\n"
            "  successfull tests         14\n"
            "  no factor found           3\n"
            "  wrong factor reported     2\n"
            "  unknown return value      1\n"
            "\n"
            "selftest FAILED!\n"
            "  random selftest offset was: 777\n\n");
  EXPECT_EQ(verdict, 1);

  const std::string full = report(c, true, 777, &verdict);
  EXPECT_EQ(verdict, 1);
  const std::string table =
      "\n"
      "  kernel             | success |   fail\n"
      "  -------------------+---------+-------\n"
      "  UNKNOWN kernel     |      0  |      0\n"
      "  71bit_mul24        |     14  |      4\n"
      "  75bit_mul32        |      0  |      0\n";
  // Joining the last count line to the table's start proves that nothing is printed between them.
  EXPECT_NE(full.find("  unknown return value      1\n" + table), std::string::npos) << full;
  EXPECT_NE(full.find("  barrett92_mul32_gs |      0  |      2\n\nselftest FAILED!\n"), std::string::npos) << full;
  // Each of the 19 lines has two separators, 38 in all; the ruled line uses + and adds none.
  EXPECT_EQ(occurrences(full, " | "), 2 * 19);  // the heading and the 18 kernels
}

TEST(SelftestReport, AllPassedLeavesOutTheFailureLines) {
  // Only two counts are set below; the failure counts rely on the type's own zero defaults.
  selftest_counts c;
  c.tests = c.successful = 3;
  int verdict = -1;
  EXPECT_EQ(report(c, false, 0, &verdict),
            "Selftest statistics\n"
            "  number of tests           3\n"
            "  successfull tests         3\n"
            "\n"
            "selftest PASSED!\n\n");
  EXPECT_EQ(verdict, 0);
}

}  // namespace
}  // namespace trifex
