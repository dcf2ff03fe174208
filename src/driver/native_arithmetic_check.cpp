/*
 * Feeds stored known-answer tables to three forms of the host divisor test and tallies the outcome
 * in a selftest_counts. Each runner rebuilds its inputs from table rows, calls the test through a
 * function pointer and compares what comes back with the table. All three count through
 * count_verdict, so each verdict raises tests by one and exactly one of successful, no_factor or
 * wrong_factor. Without TRIFEX_HOST_NATIVE_ARITHMETIC nothing runs and the counts stay untouched.
 */
#include "driver/native_arithmetic_check.h"

#include <vector>

#include "kernels/params.h"

namespace trifex {

namespace {

// One test: a wrong verdict on a factor is a missed factor, on anything else
// a wrong factor.
void count_verdict(bool expected, bool right, selftest_counts* counts) {
  counts->tests += 1;
  if (right) {
    counts->successful += 1;
  } else if (expected) {
    counts->no_factor += 1;
  } else {
    counts->wrong_factor += 1;
  }
}

// The verdicts of one call against the table's answers, rows[i].divides.
template <class Row>
void count_verdicts(const Row* rows, const std::vector<uint8_t>& verdict, selftest_counts* counts) {
  for (std::size_t i = 0; i < verdict.size(); ++i) {
    const bool expected = rows[i].divides != 0;
    count_verdict(expected, verdict[i] == (expected ? 1 : 0), counts);
  }
}

// Callback for the bits test. The context must be the std::vector<uint32_t> that
// run_native_bits_answers passes, since the cast from void* is unchecked.
void collect_offset(void* context, uint32_t offset) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(offset);
}

}  // namespace

host_native::candidate_line native_check_line_of(uint32_t exponent, uint64_t first_high, uint64_t first_low) {
  // Both casts come before the arithmetic: a 64-bit value cannot be shifted by 64, and a 32-bit
  // product could wrap. The step is the distance between candidates 2*k*p + 1 whose k differ by
  // NUM_CLASSES, that is, neighbours in one class.
  return {(static_cast<unsigned __int128>(first_high) << 64) | first_low,
          2 * static_cast<uint64_t>(NUM_CLASSES) * exponent};
}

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
    // The table pointer is moved by batch.first so that rows[i] answers for q[i].
    count_verdicts(kNativeCheckQs + batch.first, verdict, counts);
  }
}

void run_native_line_answers(line_divisor_test test, selftest_counts* counts) {
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> verdict;
  for (int l = 0; l < kNativeCheckLineCount; ++l) {
    const native_check_line& row = kNativeCheckLines[l];
    offsets.resize(static_cast<std::size_t>(row.count));
    verdict.assign(offsets.size(), 2);
    for (int i = 0; i < row.count; ++i) {
      offsets[static_cast<std::size_t>(i)] = kNativeCheckOffsets[row.first_row + i].offset;
    }
    test(row.exponent, native_check_line_of(row.exponent, row.first_high, row.first_low), offsets.data(), row.count,
         verdict.data());
    count_verdicts(kNativeCheckOffsets + row.first_row, verdict, counts);
  }
}

// Reports arrive through a callback, so they are matched by walking set bits, known divisors and
// reports together. With bits set at 5, 9 and 12, divisor 9 and reports 9 and 12, the bits 5 and 9
// count as successful and 12 as a wrong factor.
void run_native_bits_answers(bits_divisor_test test, selftest_counts* counts) {
  std::vector<uint32_t> reported;
  for (int r = 0; r < kNativeCheckBitsCount; ++r) {
    const native_check_bits& row = kNativeCheckBits[r];
    const uint32_t* words = kNativeCheckWords + row.first_word;
    const uint32_t* divisor = kNativeCheckDivisorOffsets + row.first_divisor;
    const uint32_t* const divisors_end = divisor + row.divisor_count;
    // The callback only appends, so reports of the previous row must go first.
    reported.clear();
    test(row.exponent, native_check_line_of(row.exponent, row.first_high, row.first_low), words,
         static_cast<uint32_t>(row.word_count), row.first_offset, collect_offset, &reported);
    // The reports must be the divisors among the set bits, ascending: each
    // set bit takes the next report if it names that bit.
    std::size_t next = 0;
    for (int w = 0; w < row.word_count; ++w) {
      for (uint32_t bit = 0; bit < 32; ++bit) {
        if (((words[w] >> bit) & 1u) == 0) continue;
        const uint32_t offset = row.first_offset + 32u * static_cast<uint32_t>(w) + bit;
        // This works only if the table lists divisors in ascending order and each on a set bit;
        // otherwise the pointer would stall and later divisors would not be expected.
        const bool expected = divisor != divisors_end && *divisor == offset;
        if (expected) ++divisor;
        const bool got = next < reported.size() && reported[next] == offset;
        if (got) ++next;
        count_verdict(expected, got == expected, counts);
      }
    }
    // A report that names a clear bit, repeats one or comes out of order stops next there, so it
    // and all reports after it count as wrong factors.
    for (; next < reported.size(); ++next) count_verdict(false, false, counts);
  }
}

// True means that the checks ran, not that they passed; the caller compares successful with tests.
bool check_native_arithmetic(selftest_counts* counts) {
#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC)
  run_native_known_answers(host_native::find_divisors, counts);
  run_native_line_answers(host_native::find_divisors_on_line, counts);
  run_native_bits_answers(host_native::find_divisors_in_bits, counts);
  return true;
#else
  (void)counts;
  return false;
#endif
}

}  // namespace trifex
