// The host-sieve class pipeline on the host device: many small grids rotate
// through the streams and buffers, and exactly the class's factors come out.
#include "kernels/class_pipeline.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/kernel_table.h"
#include "driver/mystuff.h"
#include "driver/startup.h"
#include "kernels/params.h"
#include "sieve/host_sieve.h"

namespace trifex {
namespace {

class ClassPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.mode = MODE_SELFTEST_FULL;  // screen only, no files
    m_.verbosity = 0;
    m_.threads_per_grid = 256;  // many grids per class
    m_.num_streams = 3;
    m_.cpu_streams = 3;
    m_.progress_header = "";
    m_.progress_format = "";
    m_.sieve_primes = 2000;
    m_.sieve_primes_adjust = 0;
    create_streams_and_buffers(&m_);
    host_sieve_setup();
  }
  void TearDown() override {
    host_sieve_release();
    release_streams_and_buffers(&m_);
  }

  // One class of M60000253 from k_start to k_max, with the given kernel.
  int run_class(uint64_t k_start, uint64_t k_max, int kernel, std::string* screen) {
    m_.exponent = 60000253;
    m_.bit_min = 40;
    m_.bit_max_stage = 51;
    m_.kernel_name = kernel_name(kernel);
    m_.header_countdown = 0;  // the (empty) header comes first, as at the start of a stage
    host_sieve_prepare_class(m_.exponent, k_start, m_.sieve_primes);
    ::testing::internal::CaptureStdout();
    const int found = process_class(k_start, k_max, &m_, kernel);
    *screen = ::testing::internal::GetCapturedStdout();
    return found;
  }

  mystuff_t m_;
};

TEST_F(ClassPipeline, FindsExactlyTheFactorsOfTheClassThroughManyGrids) {
  // k = 15297875 (q = 1835752740724751) is the only k below 2^56 / (2p) with
  // a factor in its class (k mod NUM_CLASSES); the class's k from the start
  // up to just past it take several 256-candidate grids (dozens with 420
  // classes).
  const uint64_t k = 15297875;
  const uint64_t k_start = k % NUM_CLASSES;
  for (int kernel : {KERNEL_71BIT_MUL24, KERNEL_75BIT_MUL32, KERNEL_95BIT_MUL32}) {
    std::string screen;
    const int found = run_class(k_start, k + 1000, kernel, &screen);
    EXPECT_EQ(found, 1) << kernel_name(kernel);
    EXPECT_EQ(screen, "\n\nM60000253 has a factor: 1835752740724751\n") << kernel_name(kernel);
    // More grids than streams: buffers went back and forth between the
    // streams and the host.
    EXPECT_GT(m_.grid_count, m_.num_streams) << kernel_name(kernel);
    EXPECT_GE(m_.class_time, 1u);
    if (m_.grid_count > 2 * m_.num_streams) {
      EXPECT_GE(m_.cpu_wait, 0.0f);
    } else {
      EXPECT_EQ(m_.cpu_wait, -1.0f);
    }
  }
}

TEST_F(ClassPipeline, ClassStartingBeyondKMaxLaunchesNothing) {
  std::string screen;
  const int found = run_class(1000 * NUM_CLASSES + 7, 1000, KERNEL_75BIT_MUL32, &screen);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(m_.grid_count, 0);
  EXPECT_EQ(m_.cpu_wait, -1.0f);
  EXPECT_GE(m_.class_time, 1u);
  EXPECT_EQ(screen, "\n\n");  // the (empty) header and progress line only
}

TEST_F(ClassPipeline, FewGridsLeaveTheWaitUnmeasured) {
  std::string screen;
  run_class(215, 215 + 10 * NUM_CLASSES, KERNEL_75BIT_MUL32, &screen);
  EXPECT_EQ(m_.grid_count, 1);
  EXPECT_EQ(m_.cpu_wait, -1.0f);
}

TEST(SievePrimesTuning, FollowsTheMeasuredWait) {
  struct tuning_case {
    int sieve_primes;
    float cpu_wait;
    int upper_limit;
    int min;
    int adjust;
    int mode;
    int expected;
  };
  const tuning_case cases[] = {
      {25000, 7.5f, 200000, 2000, 1, MODE_NORMAL, 28125},
      {25000, 7.5f, 26000, 2000, 1, MODE_NORMAL, 26000},  // capped by the upper limit
      {25000, 1.0f, 200000, 2000, 1, MODE_NORMAL, 21875},
      {25000, 1.0f, 200000, 23000, 1, MODE_NORMAL, 23000},  // raised to the minimum
      {25000, 2.0f, 200000, 2000, 1, MODE_NORMAL, 25000},  // 2 .. 6 inclusive: unchanged
      {25000, 6.0f, 200000, 2000, 1, MODE_NORMAL, 25000},
      {25000, 6.01f, 200000, 2000, 1, MODE_NORMAL, 28125},
      {25000, -1.0f, 200000, 2000, 1, MODE_NORMAL, 25000},  // not measured
      {25000, 7.5f, 200000, 2000, 0, MODE_NORMAL, 25000},   // adjustment off
      {25000, 7.5f, 200000, 2000, 1, MODE_SELFTEST_QUICK, 25000},
      {25000, 1.0f, 200000, 2000, 1, MODE_SELFTEST_QUICK, 25000},
      {25000, 1.0f, 200000, 2000, 1, MODE_SELFTEST_FULL, 21875},
      {200000, 9.0f, 200000, 2000, 1, MODE_NORMAL, 200000},  // at the limit already
      {2000, 0.5f, 200000, 2000, 1, MODE_NORMAL, 2000},
  };
  for (const tuning_case& c : cases) {
    mystuff_t m;
    m.sieve_primes = c.sieve_primes;
    m.cpu_wait = c.cpu_wait;
    m.sieve_primes_upper_limit = c.upper_limit;
    m.sieve_primes_min = c.min;
    m.sieve_primes_adjust = c.adjust;
    m.mode = c.mode;
    tune_sieve_primes(&m);
    EXPECT_EQ(m.sieve_primes, c.expected) << c.sieve_primes << " wait " << c.cpu_wait << " mode " << c.mode;
  }
}

}  // namespace
}  // namespace trifex
