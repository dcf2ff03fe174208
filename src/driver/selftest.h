// The self-test: every kernel that serves a known factor's bit level must
// report exactly that factor when tf runs the factor's class in a narrow k
// window around it.
#pragma once

#include <vector>

#include "driver/mystuff.h"
#include "driver/kernel_table.h"

namespace trifex {

constexpr int SELFTEST_FULL = 0;   // every row of the table, with output (-st, -st2)
constexpr int SELFTEST_QUICK = 1;  // the nine quick rows, silent but for failures

// The caller has set mode, selftest_kind and selftest_offset. Returns 0 when
// every test succeeded, 1 when any failed, RET_FATAL_ERROR when a test
// returned it (at once, without statistics).
int selftest(mystuff_t* mystuff, int type);

struct selftest_counts {
  int tests = 0;
  int successful = 0;
  int no_factor = 0;
  int wrong_factor = 0;
  int other = 0;
  // Per kernel id, kept by the full test only.
  int kernel_success[KERNEL_ID_MAX + 1] = {};
  int kernel_fail[KERNEL_ID_MAX + 1] = {};
};

// The kernel ids that serve the current exponent and bit range of *mystuff,
// in the order they are tested.
std::vector<int> selftest_kernels(const mystuff_t* mystuff);

// Runs the given table rows (full: with the testcase lines and the per-kernel
// counts) and adds to *counts. Returns 0, or RET_FATAL_ERROR at once.
int run_selftest_rows(mystuff_t* mystuff, const std::vector<int>& rows, bool full, selftest_counts* counts);

// The statistics block, the per-kernel table (full test) and the verdict
// line. Returns 0 when every test succeeded, otherwise 1.
int report_selftest(const selftest_counts& counts, bool full, int selftest_offset);

}  // namespace trifex
