#include "driver/native_arithmetic_check.h"

#include <vector>

#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC)
#include "kernels/host_native/host_native.h"
#endif

namespace trifex {

void run_native_known_answers(divisor_test test, selftest_counts* counts) {
  std::vector<unsigned __int128> q;
  std::vector<uint8_t> verdict;
  for (int b = 0; b < kNativeCheckBatchCount; ++b) {
    const native_check_batch& batch = kNativeCheckBatches[b];
    q.resize(static_cast<std::size_t>(batch.count));
    // Marked as neither answer, so that a verdict the test never writes
    // counts as wrong either way.
    verdict.assign(q.size(), 2);
    for (int i = 0; i < batch.count; ++i) {
      const native_check_q& row = kNativeCheckQs[batch.first + i];
      q[static_cast<std::size_t>(i)] = (static_cast<unsigned __int128>(row.high) << 64) | row.low;
    }
    test(batch.exponent, q.data(), batch.count, verdict.data());
    for (int i = 0; i < batch.count; ++i) {
      const bool expected = kNativeCheckQs[batch.first + i].divides != 0;
      const uint8_t got = verdict[static_cast<std::size_t>(i)];
      counts->tests += 1;
      if (got == (expected ? 1 : 0)) {
        counts->successful += 1;
      } else if (expected) {
        counts->no_factor += 1;
      } else {
        counts->wrong_factor += 1;
      }
    }
  }
}

bool check_native_arithmetic(selftest_counts* counts) {
#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC)
  run_native_known_answers(host_native::find_divisors, counts);
  return true;
#else
  (void)counts;
  return false;
#endif
}

}  // namespace trifex
