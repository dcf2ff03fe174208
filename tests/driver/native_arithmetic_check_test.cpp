// The start-up check of the host-native arithmetic: its table holds true
// answers (checked with GMP), every path of this CPU passes it, and faults of
// the kinds the check is there for make it fail.
#include <gtest/gtest.h>

#include <gmp.h>

#include <cstdint>
#include <vector>

#include "driver/native_arithmetic_check.h"
#include "kernels/host_native/host_native.h"
#include "kernels/host_native/paths.h"
#include "support/u128_oracle.h"

namespace trifex {
namespace {

using test::big;
using test::from_u128;
using u128 = unsigned __int128;

u128 q_of(const native_check_q& row) { return (static_cast<u128>(row.high) << 64) | row.low; }

// 2^(sign * exponent) mod q.
big power_of_two(uint32_t exponent, u128 q, bool inverse) {
  big r, two(uint64_t{2}), e(uint64_t{exponent});
  const big m = from_u128(q);
  if (inverse) mpz_neg(e.get(), e.get());
  mpz_powm(r.get(), two.get(), e.get(), m.get());
  return r;
}

TEST(NativeArithmeticCheck, EveryAnswerOfTheTableIsTrue) {
  ASSERT_GT(kNativeCheckBatchCount, 0);
  int next = 0;
  for (int b = 0; b < kNativeCheckBatchCount; ++b) {
    const native_check_batch& batch = kNativeCheckBatches[b];
    ASSERT_EQ(batch.first, next) << "batch " << b;
    ASSERT_GT(batch.count, 0);
    next += batch.count;
    for (int i = batch.first; i < batch.first + batch.count; ++i) {
      const u128 q = q_of(kNativeCheckQs[i]);
      ASSERT_TRUE(q > 1 && (q & 1) == 1) << "row " << i;
      const big r = power_of_two(batch.exponent, q, false);
      EXPECT_EQ(mpz_cmp_ui(r.get(), 1) == 0, kNativeCheckQs[i].divides == 1)
          << "batch " << b << ", row " << i << ", exponent " << batch.exponent;
    }
  }
}

// The paths this CPU can run, each as a divisor_test.
template <host_native::arithmetic_path Path>
void on_path(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  host_native::find_divisors_on(Path, exponent, q, n, divides);
}

int table_rows() {
  const native_check_batch& last = kNativeCheckBatches[kNativeCheckBatchCount - 1];
  return last.first + last.count;
}

TEST(NativeArithmeticCheck, EveryPathOfThisCpuPasses) {
  struct path_case {
    const char* name;
    bool runs;
    divisor_test test;
  };
  const path_case paths[] = {
      {"find_divisors", true, host_native::find_divisors},
      {"scalar", true, on_path<host_native::arithmetic_path::scalar>},
      {"avx2", host_native::cpu_has_avx2(), on_path<host_native::arithmetic_path::avx2>},
      {"avx512", host_native::cpu_has_avx512_ifma(), on_path<host_native::arithmetic_path::avx512>},
  };
  for (const path_case& c : paths) {
    if (!c.runs) continue;
    selftest_counts counts;
    run_native_known_answers(c.test, &counts);
    EXPECT_EQ(counts.tests, table_rows()) << c.name;
    EXPECT_EQ(counts.successful, counts.tests) << c.name;
    EXPECT_EQ(counts.no_factor + counts.wrong_factor + counts.other, 0) << c.name;
  }
}

// Faults of the kinds the check exists for, laid over the true answers.
void true_answers(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  host_native::find_divisors_on(host_native::arithmetic_path::scalar, exponent, q, n, divides);
}

// A partial last group whose last verdict is lost.
void tail_verdict_dropped(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  true_answers(exponent, q, n, divides);
  if (n % 64 != 0) divides[n - 1] = 0;
}

// A final check that compares only the low limb of 2^-p with 1.
template <unsigned LimbBits>
void low_limb_check(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  true_answers(exponent, q, n, divides);
  for (int i = 0; i < n; ++i) {
    const big r = power_of_two(exponent, q[i], true);
    big low;
    mpz_fdiv_r_2exp(low.get(), r.get(), LimbBits);
    if (mpz_cmp_ui(low.get(), 1) == 0) divides[i] = 1;
  }
}

// A form that gives wrong answers right at its edges, as one used a little
// past its range or switched a little late would.
void wrong_next_to_edges(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  true_answers(exponent, q, n, divides);
  for (int i = 0; i < n; ++i) {
    for (const unsigned b : {48u, 76u, 100u}) {
      const u128 edge = static_cast<u128>(1) << b;
      if (q[i] >= edge && q[i] - edge < 16) divides[i] = 0;
    }
  }
}

// A plan whose leading part is one past the one-limb cap (51).
void one_limb_cap_one_higher(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  true_answers(exponent, q, n, divides);
  unsigned s = 0;
  while ((exponent >> s) > 52) ++s;
  if ((exponent >> s) == 52) {
    for (int i = 0; i < n; ++i) {
      if (q[i] < static_cast<u128>(1) << 48) divides[i] = 0;
    }
  }
}

// A batch across 2^48, sorted by form, whose last two-limb factor is lost.
void mixed_batches_lose_their_last_factor(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  true_answers(exponent, q, n, divides);
  u128 low = q[0], high = q[0];
  for (int i = 0; i < n; ++i) {
    low = q[i] < low ? q[i] : low;
    high = q[i] > high ? q[i] : high;
  }
  const bool mixed = low < static_cast<u128>(1) << 48 && high >= static_cast<u128>(1) << 48;
  if (mixed && n > 1) {
    for (int i = n - 1; i >= 0; --i) {
      if (divides[i] == 1 && q[i] >= static_cast<u128>(1) << 48) {
        divides[i] = 0;
        break;
      }
    }
  }
}

TEST(NativeArithmeticCheck, FaultsOfEachKindFailIt) {
  struct fault_case {
    const char* what;
    divisor_test test;
    bool misses_factors;   // else: reports non-factors
  };
  const fault_case faults[] = {
      {"last verdict of a partial group dropped", tail_verdict_dropped, true},
      {"final check on the low 30-bit limb only", low_limb_check<30>, false},
      {"final check on the low 52-bit limb only", low_limb_check<52>, false},
      {"final check on the low 64-bit word only", low_limb_check<64>, false},
      {"wrong just above 2^48, 2^76, 2^100", wrong_next_to_edges, true},
      {"one-limb cap one higher", one_limb_cap_one_higher, true},
      {"sorted batch loses its last wide factor", mixed_batches_lose_their_last_factor, true},
  };
  for (const fault_case& f : faults) {
    selftest_counts counts;
    run_native_known_answers(f.test, &counts);
    EXPECT_LT(counts.successful, counts.tests) << f.what;
    EXPECT_GT(f.misses_factors ? counts.no_factor : counts.wrong_factor, 0) << f.what;
  }
}

// A verdict the arithmetic never writes counts as wrong, whatever it was.
TEST(NativeArithmeticCheck, UnwrittenVerdictsFail) {
  selftest_counts counts;
  run_native_known_answers([](uint32_t, const u128*, int, uint8_t*) {}, &counts);
  EXPECT_EQ(counts.successful, 0);
  EXPECT_GT(counts.no_factor, 0);
  EXPECT_GT(counts.wrong_factor, 0);
  EXPECT_EQ(counts.no_factor + counts.wrong_factor, counts.tests);
}

}  // namespace
}  // namespace trifex
