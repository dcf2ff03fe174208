// The numeric helpers of a stage: k limits of bit levels, the class filter
// and the work estimate.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "kernels/params.h"
#include "search/bit_levels.h"
#include "search/class_filter.h"
#include "search/work_estimate.h"
#include "support/oracle.h"

namespace trifex {
namespace {

// Relies on a new big being zero, so that setting one bit gives exactly 2^bits. The levels tested
// go up to 96, too large for a uint64_t.
test::big power_of_two(int bits) {
  test::big value;
  mpz_setbit(value.get(), static_cast<mp_bitcnt_t>(bits));
  return value;
}

// k is the largest multiplier whose candidate stays below 2^bits.
void expect_largest_k_below(uint32_t p, int bits, uint64_t k) {
  const test::big limit = power_of_two(bits);
  EXPECT_LT(mpz_cmp(test::candidate(p, k).get(), limit.get()), 0) << p << " " << bits << " " << k;
  test::big next = test::candidate(p, k);
  // A candidate is 2 * k * p + 1, so adding 2 * p gives the one for k + 1 without computing k + 1,
  // which would wrap at the largest uint64_t.
  mpz_add_ui(next.get(), next.get(), 2 * static_cast<unsigned long>(p));
  EXPECT_GE(mpz_cmp(next.get(), limit.get()), 0) << p << " " << bits << " " << k;
}

TEST(KAtBitLevel, LargestKBelowTheBitLevel) {
  const uint32_t exponents[] = {100003, 200003, 500009, 50804297, 66362159, 332192879, 3321928097u,
                                4294967291u};
  for (uint32_t p : exponents) {
    for (int bits = 40; bits <= 96; ++bits) {
      // k is about 2^(bits-1) / p and fits in 64 bits only if p >= 2^(bits-65). For p = 100003 the
      // last level checked is 81, because 2^16 <= p < 2^17. Testing bits > 65 first keeps the
      // shift count positive.
      if (bits > 65 && static_cast<uint64_t>(p) < (uint64_t{1} << (bits - 65))) continue;
      expect_largest_k_below(p, bits, k_at_bit_level(p, bits));
    }
  }
}

// The expected values are (2^(bits-1) - 1) / p rounded down. One more bit gives twice the result
// or one more than that; here it is exactly twice.
TEST(KAtBitLevel, KnownStage) {
  EXPECT_EQ(k_at_bit_level(66362159, 70), 8895066394068u);
  EXPECT_EQ(k_at_bit_level(66362159, 71), 17790132788136u);
  // The driver rounds the lower limit down to a multiple of 420.
  EXPECT_EQ(k_at_bit_level(66362159, 70) / 420 * 420, 8895066393780u);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// may hold only letters, digits and underscores.
struct limit_case {
  const char* name;
  uint32_t exponent;
  int bits;
  uint64_t k;

  // googletest finds this by argument-dependent lookup and uses it to show the row when a test
  // fails.
  friend void PrintTo(const limit_case& c, std::ostream* os) { *os << c.exponent << " " << c.bits; }
};

class KAtBitLevelLimits : public ::testing::TestWithParam<limit_case> {};

// The answer is 1 wherever the exact quotient is 0, needs more than 64 bits, or would divide by a
// zero exponent.
TEST_P(KAtBitLevelLimits, ExactOrOne) {
  const limit_case c = GetParam();
  EXPECT_EQ(k_at_bit_level(c.exponent, c.bits), c.k);
}

// SmallQuotient is (2^19 - 1) / 100003 = 5 rounded down, while QuotientZero has 65535 / 100003 = 0
// and so expects 1. The FitsExactly and TooLarge pairs sit on either side of p = 2^(bits-65). At
// 97 bits that bound is 2^32, which no 32-bit exponent reaches.
INSTANTIATE_TEST_SUITE_P(
    Edges, KAtBitLevelLimits,
    ::testing::Values(
        limit_case{"Bits65WholeRange", 1, 65, 18446744073709551615u},  // (2^64 - 1) / 1
        limit_case{"Bits65", 3, 65, 6148914691236517205u},
        limit_case{"Bits66FitsExactly", 2, 66, 18446744073709551615u},  // p = 2^(66-65)
        limit_case{"Bits66TooLarge", 1, 66, 1},                         // p < 2^(66-65)
        limit_case{"Bits96FitsExactly", 2147483648u, 96, 18446744073709551615u},
        limit_case{"Bits96TooLarge", 2147483647u, 96, 1},
        limit_case{"Bits96LargestExponent", 4294967295u, 96, 9223372039002259456u},
        limit_case{"Bits97", 4294967291u, 97, 1},
        limit_case{"Bits200", 4294967291u, 200, 1},
        limit_case{"SmallQuotient", 100003, 20, 5},
        limit_case{"QuotientZero", 100003, 17, 1},
        limit_case{"Bits1", 100003, 1, 1},
        limit_case{"BitsZero", 100003, 0, 1},
        limit_case{"BitsNegative", 100003, -3, 1},
        limit_case{"ExponentZero", 0, 70, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An independent verdict: q itself modulo 8 and the small primes.
bool candidate_can_be_factor(uint32_t p, uint64_t k) {
  const test::big q = test::candidate(p, k);
  const unsigned long mod8 = mpz_fdiv_ui(q.get(), 8);
  // For an odd prime p, every factor of 2^p - 1 is 1 or 7 modulo 8.
  if (mod8 != 1 && mod8 != 7) return false;
  for (unsigned long prime : {3ul, 5ul, 7ul}) {
    if (mpz_fdiv_ui(q.get(), prime) == 0) return false;
  }
#ifdef MORE_CLASSES
  if (mpz_fdiv_ui(q.get(), 11) == 0) return false;
#endif
  return true;
}

TEST(ClassAllowed, ExactlyTheClassesThatCanHoldFactors) {
  const uint32_t exponents[] = {13, 17, 100003, 200351, 500459, 50804297, 66362159, 3321928097u, 4294967291u};
  // The last multiple stops one block short of the top of the 64-bit range, so k_min + c cannot
  // wrap for any class.
  const uint64_t multiples[] = {0, 1, 21179681842, 18446744073709551615u / NUM_CLASSES - 1};
  for (uint32_t p : exponents) {
    for (uint64_t multiple : multiples) {
      const uint64_t k_min = multiple * NUM_CLASSES;
      int allowed = 0;
      for (int c = 0; c < NUM_CLASSES; ++c) {
        const int verdict = class_allowed(p, k_min, c);
        ASSERT_EQ(verdict != 0, candidate_can_be_factor(p, k_min + c))
            << "p " << p << " k_min " << k_min << " class " << c;
        allowed += verdict;
      }
      // Summing the verdicts also requires each allowed class to return exactly 1, not just
      // nonzero. With 420 classes, 2 of 4 residues of k pass the modulo 8 test, and 2 of 3, 4 of 5
      // and 6 of 7 the small primes, giving 2 * 2 * 4 * 6 = 96. This needs exponents not divisible
      // by those primes.
      EXPECT_EQ(allowed, CLASSES_WITH_FACTORS) << "p " << p << " k_min " << k_min;
    }
  }
}

TEST(ClassAllowed, ClassZeroOfTheFirstBlockStartsAtQEqualsOne) {
  // k = 0 gives q = 1, which passes every test; small bit levels start there.
  EXPECT_EQ(class_allowed(66362159, 0, 0), 1);
}

std::string two_decimals(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", x);
  return text;
}

// Both values follow from the level formula further down: 2^23 * 0.016968 * 1680 / 66362159 is
// about 3.603, and two levels higher costs four times as much.
TEST(GhzdaysEstimate, KnownStages) {
  EXPECT_EQ(two_decimals(ghzdays_estimate(66362159, 70, 71)), "3.60");
  EXPECT_NEAR(ghzdays_estimate(66362159, 72, 73), 14.4135, 1e-4);
}

TEST(GhzdaysEstimate, EmptyRangeIsZero) {
  EXPECT_EQ(ghzdays_estimate(66362159, 71, 71), 0.0);
  // A reversed range counts as empty; it must not give a negative estimate.
  EXPECT_EQ(ghzdays_estimate(66362159, 72, 70), 0.0);
}

TEST(GhzdaysEstimate, SumOfItsLevels) {
  double sum = 0.0;
  for (int b = 60; b < 80; ++b) sum += ghzdays_estimate(66362159, b, b + 1);
  // The tolerance is relative and allows only for rounding. The range crosses both changes of
  // weight, so applying a single weight to all of it would fail.
  EXPECT_NEAR(ghzdays_estimate(66362159, 60, 80), sum, 1e-12 * sum);
}

TEST(GhzdaysEstimate, WeightOfEachLevel) {
  // One level b costs 2^(b-48) * w(b) * 1680 / p.
  struct level {
    int bit;
    double weight;
  };
  const uint32_t p = 1680;  // makes the factor 1680 / p vanish
  // The bits 62 and 63, and 64 and 65, stand on either side of a change of weight. A level is
  // named by its upper bit, hence the call with l.bit - 1 and l.bit.
  for (const level l : {level{50, 0.01116}, level{62, 0.01116}, level{63, 0.017832}, level{64, 0.017832},
                        level{65, 0.016968}, level{90, 0.016968}}) {
    // The shift reaches 42 for bit 90, so it needs a 64-bit one. Bit 50 gives 4 * 0.01116 =
    // 0.04464.
    const double expected = static_cast<double>(uint64_t{1} << (l.bit - 48)) * l.weight;
    EXPECT_NEAR(ghzdays_estimate(p, l.bit - 1, l.bit), expected, 1e-9 * expected) << l.bit;
  }
}

}  // namespace
}  // namespace trifex
