/*
 * Checks the lookup of kernels by id, the rule that tells whether a kernel can handle a bit range,
 * and the choice among those that can. The tests start from stage(), a state with the device sieve
 * off, and then change single fields. One table of boundary cases serves the host-sieve kernels
 * directly and their device-sieve twins through a shift of the id. Fixed rows pin the order of
 * preference, and a sweep over many ranges compares the choice with the fit rule, so the two
 * functions have to change together.
 */
#include "driver/kernel_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace trifex {
namespace {

// The exponent lies above gpu_sieve_min_exp, so setting gpu_sieving to 1 is enough to make the
// device sieve usable. Tests that need it unusable raise the limit above the exponent.
mystuff_t stage(int bit_min, int bit_max_stage) {
  mystuff_t m;
  m.exponent = 66362159;
  m.bit_min = bit_min;
  m.bit_max_assignment = bit_max_stage;
  m.bit_max_stage = bit_max_stage;
  m.compcap_major = 7;
  m.compcap_minor = 5;
  m.gpu_sieving = 0;
  m.gpu_sieve_min_exp = 1000000;
  return m;
}

TEST(KernelTable, NamesOfEveryId) {
  const char* const names[] = {"UNKNOWN kernel",     "71bit_mul24",        "75bit_mul32",
                               "95bit_mul32",        "barrett76_mul32",    "barrett77_mul32",
                               "barrett79_mul32",    "barrett87_mul32",    "barrett88_mul32",
                               "barrett92_mul32",    "75bit_mul32_gs",     "95bit_mul32_gs",
                               "barrett76_mul32_gs", "barrett77_mul32_gs", "barrett79_mul32_gs",
                               "barrett87_mul32_gs", "barrett88_mul32_gs", "barrett92_mul32_gs"};
  // The position in names is the id, so a new kernel needs its name here as well; if only
  // KERNEL_ID_MAX grew, the loop would read past the array.
  for (int id = 0; id <= KERNEL_ID_MAX; ++id) EXPECT_STREQ(kernel_name(id), names[id]) << id;
  for (int id : {-1, 18, 1000}) EXPECT_STREQ(kernel_name(id), "UNKNOWN kernel") << id;
}

TEST(KernelTable, SieveAndWordWidthOfEveryId) {
  // Runs one id past each end of the table, where both questions must be answered with no.
  for (int id = -1; id <= KERNEL_ID_MAX + 1; ++id) {
    EXPECT_EQ(kernel_uses_device_sieve(id), id >= 10 && id <= 17) << id;
    EXPECT_EQ(kernel_uses_24bit_words(id), id == 1) << id;
  }
}

// Each row describes its own id; every kernel is built and launchable, and an
// id outside the table gets the row of id 0.
TEST(KernelTable, RowsOfEveryId) {
  for (int id = 0; id <= KERNEL_ID_MAX; ++id) {
    const kernel_info& row = kernel_info_for(id);
    EXPECT_EQ(row.id, id);
    EXPECT_STREQ(row.name, kernel_name(id));
    if (row.sieve != candidate_sieve::none) {
      EXPECT_NE(row.launch, nullptr) << id;
    }
    EXPECT_EQ(row.sieve == candidate_sieve::none, id == 0) << id;
  }
  // The fallback row has a null launch, so a caller has to check it before launching.
  for (int id : {-1, 18, 1000}) {
    EXPECT_EQ(kernel_info_for(id).id, 0) << id;
    EXPECT_EQ(kernel_info_for(id).launch, nullptr) << id;
  }
}

// One bit range and the expected answer of kernel_fits_range for it, kept as int because the
// function is compared with exactly 0 or 1.
struct fit_case {
  int id;
  int bit_min;
  int bit_max_stage;
  int fits;
};

// The host-sieve rules at the edges of their ranges; the device-sieve twin of
// each id (2..9 -> 10..17) follows the same rule.
const fit_case host_fit_cases[] = {
    {1, 1, 71, 1},   {1, 60, 71, 1},  {1, 60, 72, 0},  {1, 70, 72, 0},
    {2, 1, 75, 1},   {2, 74, 75, 1},  {2, 74, 76, 0},
    {3, 1, 95, 1},   {3, 94, 95, 1},  {3, 94, 96, 0},
    {4, 64, 76, 1},  {4, 64, 65, 1},  {4, 63, 64, 0},  {4, 75, 77, 0},
    {5, 64, 77, 1},  {5, 63, 77, 0},  {5, 76, 78, 0},
    {6, 64, 79, 1},  {6, 63, 70, 0},  {6, 78, 80, 0},
    {7, 65, 66, 1},  {7, 86, 87, 1},  {7, 64, 65, 0},  {7, 87, 88, 0},  {7, 70, 72, 0},
    {8, 65, 66, 1},  {8, 87, 88, 1},  {8, 64, 65, 0},  {8, 88, 89, 0},  {8, 80, 82, 0},
    {9, 65, 66, 1},  {9, 91, 92, 1},  {9, 64, 65, 0},  {9, 92, 93, 0},  {9, 80, 82, 0},
};

// Valid for ids 2 to 9 only. Id 1 has no twin and would map to 9, itself a host-sieve kernel,
// which is why the caller skips it first.
int device_twin(int id) { return id + 8; }

// The rows show three kinds of rule. Ids 1 to 3 have only an upper limit (71, 75 and 95). Ids 4 to
// 6 also need bit_min of at least 64. Ids 7 to 9 need bit_min of at least 65 and a single bit
// level, so 70-72 is refused for id 7 although 72 is well below its limit of 87.
TEST(KernelFitsRange, HostSieveKernelsAtTheirBoundaries) {
  for (const fit_case& c : host_fit_cases) {
    const mystuff_t m = stage(c.bit_min, c.bit_max_stage);
    EXPECT_EQ(kernel_fits_range(c.id, &m), c.fits)
        << kernel_name(c.id) << " " << c.bit_min << "-" << c.bit_max_stage;
  }
}

TEST(KernelFitsRange, DeviceSieveKernelsNeedAUsableDeviceSieve) {
  for (const fit_case& c : host_fit_cases) {
    if (c.id == KERNEL_71BIT_MUL24) continue;  // no device-sieve twin
    const int id = device_twin(c.id);
    mystuff_t m = stage(c.bit_min, c.bit_max_stage);
    // Relies on stage() leaving the device sieve off; even a range that would fit is refused.
    EXPECT_EQ(kernel_fits_range(id, &m), 0) << kernel_name(id) << " with the device sieve off";
    m.gpu_sieving = 1;
    EXPECT_EQ(kernel_fits_range(id, &m), c.fits)
        << kernel_name(id) << " " << c.bit_min << "-" << c.bit_max_stage;
    // Puts the limit just above the exponent, the smallest change that makes the sieve unusable
    // again.
    m.gpu_sieve_min_exp = m.exponent + 1;
    EXPECT_EQ(kernel_fits_range(id, &m), 0) << kernel_name(id) << " below the exponent limit";
    // Host-sieve kernels ignore the device sieve entirely.
    EXPECT_EQ(kernel_fits_range(c.id, &m), c.fits) << kernel_name(c.id);
  }
}

struct usable_case {
  int gpu_sieving;
  uint32_t exponent;
  uint32_t min_exp;
  bool usable;
};

TEST(KernelFitsRange, DeviceSieveUsability) {
  const usable_case cases[] = {
      {1, 66362159, 66362159, true},       // the limit itself is allowed
      {1, 66362158, 66362159, false},      //
      {1, 3321928097u, 1000000, true},     // compared unsigned: exponents above 2^31
      {1, 3321928097u, 3321928098u, false},
      {0, 66362159, 0, false},
      {2, 66362159, 0, false},             // only exactly 1 switches it on
  };
  for (const usable_case& c : cases) {
    mystuff_t m = stage(70, 71);
    m.gpu_sieving = c.gpu_sieving;
    m.exponent = c.exponent;
    m.gpu_sieve_min_exp = c.min_exp;
    EXPECT_EQ(device_sieve_usable(&m), c.usable) << c.gpu_sieving << " " << c.exponent << " " << c.min_exp;
    // The range 70-71 fits this kernel, so the answer depends on the device sieve alone and must
    // agree with device_sieve_usable.
    EXPECT_EQ(kernel_fits_range(KERNEL_BARRETT76_MUL32_GS, &m), c.usable ? 1 : 0);
  }
}

TEST(KernelFitsRange, IdsWithoutAKernelNeverFit) {
  mystuff_t m = stage(70, 71);
  // With the device sieve on and an ordinary range, only the id itself can be the reason for a
  // refusal.
  m.gpu_sieving = 1;
  for (int id : {-1, 0, 18, 99}) EXPECT_EQ(kernel_fits_range(id, &m), 0) << id;
}

struct choice_case {
  int compcap_major;
  int gpu_sieving;
  // Raises the device sieve's exponent limit above the exponent of the stage, so the sieve is
  // switched on but not usable.
  bool below_min_exp;
  int bit_min;
  int bit_max_stage;
  int expected;

  friend void PrintTo(const choice_case& c, std::ostream* os) {
    *os << "cc " << c.compcap_major << ".x sieve " << c.gpu_sieving << (c.below_min_exp ? " below limit " : " ")
        << c.bit_min << "-" << c.bit_max_stage;
  }
};

class KernelChoice : public ::testing::TestWithParam<choice_case> {};

TEST_P(KernelChoice, PicksThePreferredFittingKernel) {
  const choice_case c = GetParam();
  mystuff_t m = stage(c.bit_min, c.bit_max_stage);
  m.compcap_major = c.compcap_major;
  m.compcap_minor = c.compcap_major == 1 ? 3 : 5;
  m.gpu_sieving = c.gpu_sieving;
  if (c.below_min_exp) m.gpu_sieve_min_exp = m.exponent + 1;
  const int id = choose_kernel(&m);
  EXPECT_EQ(id, c.expected) << kernel_name(id) << " instead of " << kernel_name(c.expected);
}

// Where several kernels fit, the rows fix which one wins. On 7.x the range 76-77 fits barrett77
// and barrett87, and barrett87 is expected; on 1.x it is barrett77. The range 70-77 spans several
// levels, which rules out barrett87 and its larger relatives, so barrett77 is taken on 7.x too.
// For 80-82 only the 95bit kernel remains, and KERNEL_AUTO means that nothing fits.
INSTANTIATE_TEST_SUITE_P(
    Devices, KernelChoice,
    ::testing::Values(
        // Device sieve on and usable, compute capability 7.x.
        choice_case{7, 1, false, 73, 74, KERNEL_BARRETT76_MUL32_GS},
        choice_case{7, 1, false, 64, 65, KERNEL_BARRETT76_MUL32_GS},
        choice_case{7, 1, false, 76, 77, KERNEL_BARRETT87_MUL32_GS},
        choice_case{7, 1, false, 87, 88, KERNEL_BARRETT88_MUL32_GS},
        choice_case{7, 1, false, 88, 89, KERNEL_BARRETT92_MUL32_GS},
        choice_case{7, 1, false, 70, 77, KERNEL_BARRETT77_MUL32_GS},
        choice_case{7, 1, false, 70, 79, KERNEL_BARRETT79_MUL32_GS},
        choice_case{7, 1, false, 60, 61, KERNEL_75BIT_MUL32_GS},
        choice_case{7, 1, false, 80, 82, KERNEL_95BIT_MUL32_GS},
        choice_case{7, 1, false, 92, 93, KERNEL_95BIT_MUL32_GS},
        choice_case{7, 1, false, 95, 96, KERNEL_AUTO},
        // Device sieve on but the exponent is below its limit: host-sieve kernels.
        choice_case{7, 1, true, 73, 74, KERNEL_BARRETT76_MUL32},
        choice_case{7, 1, true, 60, 61, KERNEL_75BIT_MUL32},
        // Device sieve off, compute capability 7.x.
        choice_case{7, 0, false, 73, 74, KERNEL_BARRETT76_MUL32},
        choice_case{7, 0, false, 76, 77, KERNEL_BARRETT87_MUL32},
        choice_case{7, 0, false, 78, 79, KERNEL_BARRETT87_MUL32},
        choice_case{7, 0, false, 87, 88, KERNEL_BARRETT88_MUL32},
        choice_case{7, 0, false, 91, 92, KERNEL_BARRETT92_MUL32},
        choice_case{7, 0, false, 64, 66, KERNEL_BARRETT76_MUL32},
        choice_case{7, 0, false, 70, 77, KERNEL_BARRETT77_MUL32},
        choice_case{7, 0, false, 70, 79, KERNEL_BARRETT79_MUL32},
        choice_case{7, 0, false, 60, 61, KERNEL_75BIT_MUL32},
        choice_case{7, 0, false, 63, 71, KERNEL_75BIT_MUL32},
        choice_case{7, 0, false, 80, 82, KERNEL_95BIT_MUL32},
        choice_case{7, 0, false, 94, 95, KERNEL_95BIT_MUL32},
        choice_case{7, 0, false, 95, 96, KERNEL_AUTO},
        // Compute capability 1.x: 71bit_mul24 is considered, barrett77 ranks higher.
        choice_case{1, 0, false, 60, 61, KERNEL_71BIT_MUL24},
        choice_case{1, 0, false, 63, 71, KERNEL_71BIT_MUL24},
        choice_case{1, 0, false, 63, 72, KERNEL_75BIT_MUL32},
        choice_case{1, 0, false, 64, 71, KERNEL_BARRETT76_MUL32},
        choice_case{1, 0, false, 76, 77, KERNEL_BARRETT77_MUL32},
        choice_case{1, 0, false, 77, 78, KERNEL_BARRETT87_MUL32},
        choice_case{1, 0, false, 80, 82, KERNEL_95BIT_MUL32},
        choice_case{1, 1, false, 76, 77, KERNEL_BARRETT77_MUL32_GS},
        choice_case{1, 1, false, 73, 74, KERNEL_BARRETT76_MUL32_GS},
        choice_case{1, 1, false, 60, 61, KERNEL_75BIT_MUL32_GS},
        choice_case{1, 1, true, 60, 61, KERNEL_71BIT_MUL24},
        choice_case{1, 1, false, 96, 97, KERNEL_AUTO}));

// Over every bit range: the choice fits, stays in the family the device sieve
// allows, never picks 71bit_mul24 on newer devices, and gives up only when
// nothing fits.
TEST(KernelChoice, ConsistentWithTheRangeRulesForEveryRange) {
  for (int major : {1, 7}) {
    for (int gpu_sieving : {0, 1}) {
      for (int lo = 1; lo <= 96; ++lo) {
        // The upper end goes beyond 95, the highest level any kernel reaches, so the sweep
        // includes ranges without a kernel. There are 4656 ranges for each of the four settings.
        for (int hi = lo + 1; hi <= 97; ++hi) {
          mystuff_t m = stage(lo, hi);
          m.compcap_major = major;
          m.gpu_sieving = gpu_sieving;
          const int id = choose_kernel(&m);
          const std::string where = "cc " + std::to_string(major) + " sieve " +
                                    std::to_string(gpu_sieving) + " " + std::to_string(lo) + "-" +
                                    std::to_string(hi) + ": " + kernel_name(id);
          if (id == KERNEL_AUTO) {
            // All ids are tried, from both families. With the device sieve on, a host-sieve kernel
            // that fits would fail this too, but the twins follow the same rules, so neither
            // family may have a fit left.
            for (int other = 1; other <= KERNEL_ID_MAX; ++other) {
              if (major != 1 && other == KERNEL_71BIT_MUL24) continue;
              ASSERT_EQ(kernel_fits_range(other, &m), 0) << where << " but " << kernel_name(other) << " fits";
            }
            continue;
          }
          ASSERT_EQ(kernel_fits_range(id, &m), 1) << where;
          // Holds in both directions because the exponent from stage() is above the limit: with
          // the sieve on, a host-sieve kernel would be as wrong as a device-sieve kernel with it
          // off.
          ASSERT_EQ(kernel_uses_device_sieve(id), gpu_sieving == 1) << where;
          if (major != 1) {
            ASSERT_NE(id, KERNEL_71BIT_MUL24) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace trifex
