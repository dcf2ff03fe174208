/*
 * Runs known factors through the kernels that can serve them and turns the outcomes into counts, a
 * printed report and a verdict. selftest picks the table rows; run_selftest_rows loads each row
 * into the shared run state, asks selftest_kernels which ids fit it and calls tf for each one. The
 * quick test checks the host-native arithmetic first and stops there if that fails.
 */
#include "driver/selftest.h"

#include <cstdio>

#include "driver/native_arithmetic_check.h"
#include "driver/selftest_table.h"
#include "driver/tf.h"
#include "kernels/params.h"

namespace trifex {

namespace {

// Checked in this order; a row runs its fitting kernels from the last one
// found back to the first.
constexpr int kernel_check_order[] = {9, 8, 7, 6, 5, 4, 17, 16, 15, 14, 13, 12, 3, 2, 1, 11, 10};

}  // namespace

// The exponent and bit range must already be in *mystuff, because kernel_fits_range reads them
// there. If 9, 4 and 2 fit, they are found in that order and returned as 2, 4, 9.
std::vector<int> selftest_kernels(const mystuff_t* mystuff) {
  std::vector<int> fitting;
  for (const int id : kernel_check_order) {
    if (kernel_fits_range(id, mystuff)) fitting.push_back(id);
  }
  return std::vector<int>(fitting.rbegin(), fitting.rend());
}

// Overwrites the exponent and bit range of *mystuff and leaves the last row's values there. A row
// that no kernel fits adds no test.
int run_selftest_rows(mystuff_t* mystuff, const std::vector<int>& rows, bool full, selftest_counts* counts) {
  for (const int row : rows) {
    const selftest_case& c = selftest_cases[row];
    if (full) std::printf("########## testcase %d/%d ##########\n", row + 1, SELFTEST_CASES);
    mystuff->exponent = c.exponent;
    mystuff->bit_min = c.bit_level;
    mystuff->bit_max_assignment = c.bit_level + 1;
    mystuff->bit_max_stage = c.bit_level + 1;
    // In the self-test modes tf runs just this one class, so it has to be the class that holds the
    // known k.
    const int class_hint = static_cast<int>(c.k % NUM_CLASSES);
    for (const int id : selftest_kernels(mystuff)) {
      counts->tests += 1;
      const int r = tf(mystuff, class_hint, c.k, id);
      // Leaves before the outcome is sorted, so the aborted test is in tests but in no outcome
      // counter.
      if (r == RET_FATAL_ERROR) return RET_FATAL_ERROR;
      if (r == 0) {
        counts->successful += 1;
        if (full) counts->kernel_success[id] += 1;
        continue;
      }
      // tf gives 1 when nothing was reported and 2 when the expected factor was not among the
      // stored reports exactly once. Other values, such as a quit request or the -1 for an invalid
      // mode, go to other.
      if (r == 1) {
        counts->no_factor += 1;
      } else if (r == 2) {
        counts->wrong_factor += 1;
      } else {
        counts->other += 1;
      }
      if (full) counts->kernel_fail[id] += 1;
    }
  }
  return 0;
}

int report_selftest(const selftest_counts& counts, bool full, int selftest_offset) {
  std::printf("Selftest statistics\n");
  std::printf("  number of tests           %d\n", counts.tests);
  std::printf("  successfull tests         %d\n", counts.successful);
  if (counts.no_factor > 0) std::printf("  no factor found           %d\n", counts.no_factor);
  if (counts.wrong_factor > 0) std::printf("  wrong factor reported     %d\n", counts.wrong_factor);
  if (counts.other > 0) std::printf("  unknown return value      %d\n", counts.other);
  if (full) {
    std::printf("\n");
    std::printf("  kernel             | success |   fail\n");
    std::printf("  -------------------+---------+-------\n");
    // The bound is inclusive because both arrays have KERNEL_ID_MAX + 1 entries, indexed directly
    // by id.
    for (int id = 0; id <= KERNEL_ID_MAX; ++id) {
      std::printf("  %-18s | %6d  | %6d\n", kernel_name(id), counts.kernel_success[id], counts.kernel_fail[id]);
    }
  }
  std::printf("\n");
  if (counts.tests == counts.successful) {
    std::printf("selftest PASSED!\n\n");
    return 0;
  }
  std::printf("selftest FAILED!\n");
  std::printf("  random selftest offset was: %d\n\n", selftest_offset);
  return 1;
}

int selftest(mystuff_t* mystuff, int type) {
  const bool full = type == SELFTEST_FULL;
  std::vector<int> rows;
  if (full) {
    for (int row = 0; row < SELFTEST_CASES; ++row) rows.push_back(row);
  } else {
    rows.assign(selftest_quick_rows, selftest_quick_rows + SELFTEST_QUICK_CASES);
  }
  if (!full) {
    // The host-native arithmetic's own known answers come first: its paths
    // change forms where none of the quick rows lie. A failure is reported
    // like a failed quick test; a pass adds nothing to the quick test's
    // statistics.
    selftest_counts native;
    if (check_native_arithmetic(&native) && native.successful != native.tests) {
      // Passing false leaves out the per-kernel table, which the native checks never fill.
      const int verdict = report_selftest(native, false, mystuff->selftest_offset);
      std::fflush(stdout);
      return verdict;
    }
  }
  selftest_counts counts;
  if (run_selftest_rows(mystuff, rows, full, &counts) == RET_FATAL_ERROR) return RET_FATAL_ERROR;
  const int verdict = report_selftest(counts, full, mystuff->selftest_offset);
  std::fflush(stdout);
  return verdict;
}

}  // namespace trifex
