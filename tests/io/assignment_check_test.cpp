/*
 * Runs check_assignment over a table of exponents and bit ranges and compares both the verdict and
 * the exact text on stdout. Every table row becomes its own named test, and the row's warning
 * pointer selects the branch: null expects acceptance without output, anything else a refusal with
 * a two-line message. A separate test takes four exponents around the k limit and looks just at
 * the verdict and at how the output begins.
 */
#include "io/assignment_check.h"

#include <gtest/gtest.h>

#include <string>

namespace trifex {
namespace {

struct check_case {
  // Ends up in the gtest test name, so it must be non-empty, unique in the table and made of
  // letters and digits.
  const char* name;
  uint32_t exponent;
  int bit_min;
  int bit_max;
  const char* warning;  // nullptr: accepted
};

class CheckAssignmentTest : public ::testing::TestWithParam<check_case> {};

TEST_P(CheckAssignmentTest, VerdictAndMessage) {
  const check_case& c = GetParam();
  testing::internal::CaptureStdout();
  const int verdict = check_assignment(c.exponent, c.bit_min, c.bit_max, 1);
  const std::string output = testing::internal::GetCapturedStdout();
  if (c.warning == nullptr) {
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(output, "");
  } else {
    EXPECT_EQ(verdict, 0);
    // The whole output is compared, so a second warning for a row that breaks several rules would
    // fail the test.
    EXPECT_EQ(output, std::string(c.warning) + "\n         Ignoring TF M" + std::to_string(c.exponent) + " from 2^" +
                          std::to_string(c.bit_min) + " to 2^" + std::to_string(c.bit_max) + "!\n");
  }

  // Silent at verbosity 0, with the same verdict.
  testing::internal::CaptureStdout();
  EXPECT_EQ(check_assignment(c.exponent, c.bit_min, c.bit_max, 0), verdict);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

const char* const SMALL = "WARNING: exponents < 100000 are not supported!";
const char* const NOT_PRIME = "WARNING: exponent is not prime!";
const char* const MIN_BELOW_1 = "WARNING: bit_min < 1 doesn't make sense!";
const char* const MIN_ABOVE_94 = "WARNING: bit_min > 94 is not supported!";
const char* const MIN_NOT_BELOW_MAX = "WARNING: bit_min >= bit_max doesn't make sense!";
const char* const MAX_ABOVE_95 = "WARNING: bit_max > 95 is not supported!";
// A factor is 2 * k * exponent + 1, so log2 of the largest k is about bit_max - 1 -
// log2(exponent). For 100003 and bit_max 82 that is 81 - 16.61 = 64.39, above 63.9.
const char* const K_MAX = "WARNING: k_max > 2^63.9 is not supported!";

// The order of the tests is pinned too: BitMin95 also has a bit_max above 95, yet the bit_min
// warning is expected.
const check_case CASES[] = {
    {"SmallPrime", 99991, 60, 61, SMALL},
    {"SmallestPrimeAccepted", 100003, 60, 61, nullptr},
    {"SmallestComposite", 100000, 60, 61, NOT_PRIME},
    {"Composite", 100001, 60, 61, NOT_PRIME},                // 11 * 9091
    {"SquareOfPrime", 1018081, 60, 61, NOT_PRIME},           // 1009^2
    {"LargeSemiprime", 4294049777u, 80, 81, NOT_PRIME},      // 65521 * 65537
    {"SquareOfLargestSmallPrime", 4293001441u, 80, 81, NOT_PRIME},  // 65521^2
    {"LargestPrimeBelow2To32", 4294967291u, 80, 81, nullptr},
    {"Even", 100004, 60, 61, NOT_PRIME},
    {"Typical", 66362159, 70, 71, nullptr},
    {"BitMinZero", 100003, 0, 61, MIN_BELOW_1},
    {"BitMinNegative", 100003, -1, 61, MIN_BELOW_1},
    {"BitMinOne", 100003, 1, 2, nullptr},
    {"BitMin94", 4294967291u, 94, 95, nullptr},
    {"BitMin95", 66362159, 95, 96, MIN_ABOVE_94},
    {"BitMinEqualsBitMax", 100003, 60, 60, MIN_NOT_BELOW_MAX},
    {"BitMinAboveBitMax", 100003, 61, 60, MIN_NOT_BELOW_MAX},
    {"BitMax96", 66362159, 70, 96, MAX_ABOVE_95},
    {"KMaxLargeExponentPasses", 66362159, 70, 90, nullptr},   // 89 - log2 p = 63.02
    {"KMaxLargeExponentFails", 66362159, 70, 91, K_MAX},      // 64.02
    {"KMaxSmallExponentPasses", 100003, 70, 81, nullptr},     // 63.39
    {"KMaxSmallExponentFails", 100003, 70, 82, K_MAX},        // 64.39
    {"FirstFailingTestDecides", 99991, 0, 200, SMALL},
    {"PrimeTestBeforeBitLevels", 100001, 0, 200, NOT_PRIME},
};

INSTANTIATE_TEST_SUITE_P(Assignments, CheckAssignmentTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<check_case>& info) { return info.param.name; });

// Near the 2^63.9 bound with bit_max 89 the limit on the exponent lies at
// 17981356.7 with the single-precision ln(2) and bound, but at 17981374.9
// with exact values (both worked out to 50 digits). 17981357 lies between
// the two and is accepted; the primes around it fall on the same side under
// either rule.
TEST(CheckAssignmentKMax, SinglePrecisionDecidesTheBorder) {
  // The largest k is about 2^88 / exponent here, so a larger exponent lowers it: the two smaller
  // ones are refused and the two larger ones pass.
  const struct {
    uint32_t exponent;
    int verdict;
  } cases[] = {{17981317, 0}, {17981323, 0}, {17981357, 1}, {17981399, 1}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_assignment(c.exponent, 70, 89, 1), c.verdict) << c.exponent;
    const std::string output = testing::internal::GetCapturedStdout();
    // rfind with start position 0 matches just at the beginning of the output, so the warning must
    // come first when the verdict is 0 and must not do so when it is 1.
    EXPECT_EQ(output.rfind("WARNING: k_max > 2^63.9 is not supported!\n", 0) == 0, c.verdict == 0) << output;
  }
}

}  // namespace
}  // namespace trifex
