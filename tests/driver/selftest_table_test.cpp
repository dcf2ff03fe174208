// The table of known factors, re-checked with GMP (never with the program's
// kernels), and the numbers of tests it gives with the real kernel rules.
#include "driver/selftest_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "driver/kernel_table.h"
#include "driver/selftest.h"
#include "support/oracle.h"

namespace trifex {
namespace {

using test::big;

// A row's k stands for the candidate q = 2kp + 1. Row 211 has p = 60000359 and k = 1, so q =
// 120000719, which lies between 2^26 and 2^27 as its bit level 26 says.
TEST(SelftestTable, EveryRowIsAFactorWithinItsBitLevel) {
  std::set<std::pair<uint32_t, uint64_t>> seen;
  for (int row = 0; row < SELFTEST_CASES; ++row) {
    const selftest_case& c = selftest_cases[row];
    SCOPED_TRACE(row);
    // k = 0 would make q = 1, for which the checks below mean nothing, so the test stops here.
    ASSERT_GE(c.k, 1u);
    big p(c.exponent);
    // GMP returns 0 only for a number that is certainly composite; 1 and 2 both count as prime
    // here.
    EXPECT_NE(mpz_probab_prime_p(p.get(), 30), 0) << c.exponent;
    const big q = test::candidate(c.exponent, c.k);
    // A number of b + 1 binary digits lies in 2^b up to but not including 2^(b + 1).
    EXPECT_EQ(mpz_sizeinbase(q.get(), 2), static_cast<size_t>(c.bit_level + 1));
    // 2^p leaves 1 modulo q exactly when q divides 2^p - 1.
    EXPECT_EQ(test::pow2_mod(c.exponent, q), big(1));
    // Both class filters let it through: q = +-1 mod 8, no factor 3, 5, 7, 11.
    const unsigned long mod8 = mpz_fdiv_ui(q.get(), 8);
    EXPECT_TRUE(mod8 == 1 || mod8 == 7);
    for (unsigned long s : {3ul, 5ul, 7ul, 11ul}) EXPECT_NE(mpz_fdiv_ui(q.get(), s), 0u) << s;
    // The pair is the key, since k = 1 occurs with many exponents.
    EXPECT_TRUE(seen.insert({c.exponent, c.k}).second) << "repeated (p, k)";
  }
}

// One group of consecutive rows. Row and exponent bounds are inclusive; b_lo and b_hi are the
// exact bit levels of the first and last row.
struct family_case {
  int first_row, last_row;
  uint32_t p_lo, p_hi;
  int b_lo, b_hi;
};

// The exponent ranges of four groups reach a little above their families'
// ranges (the table's comment says why).
const family_case families[] = {
    {0, 210, 43996961u, 53146649u, 67, 90},          {211, 678, 60000011u, 60009997u, 26, 82},
    {679, 980, 332192857u, 332199953u, 29, 84},      {981, 1319, 800000011u, 800009933u, 30, 72},
    {1320, 1556, 3321928097u, 3321934739u, 32, 94},  {1557, 2596, 53000183u, 59099087u, 63, 87},
    {2597, 2704, 100003u, 102793u, 17, 78},          {2705, 2790, 200003u, 218453u, 18, 77},
    {2791, 2866, 500009u, 507329u, 19, 79},
};

// Each group must begin one row after the one before it ends (210, then 211), so the groups cover
// the table without gap or overlap. Adding or removing a row moves the bounds of the groups after
// it, and sample_rows() in selftest_test.cpp holds the same first rows.
TEST(SelftestTable, GroupsKeepTheirExponentsAndBitLevels) {
  EXPECT_EQ(families[0].first_row, 0);
  for (size_t g = 0; g < std::size(families); ++g) {
    const family_case& f = families[g];
    SCOPED_TRACE(f.first_row);
    if (g + 1 < std::size(families)) {
      EXPECT_EQ(families[g + 1].first_row, f.last_row + 1);
    } else {
      // Closes the chain: the last group ends at row 2866, so the table must have 2867 rows.
      EXPECT_EQ(f.last_row, SELFTEST_CASES - 1);
    }
    EXPECT_EQ(selftest_cases[f.first_row].bit_level, f.b_lo);
    EXPECT_EQ(selftest_cases[f.last_row].bit_level, f.b_hi);
    for (int row = f.first_row; row <= f.last_row; ++row) {
      EXPECT_GE(selftest_cases[row].exponent, f.p_lo) << row;
      EXPECT_LE(selftest_cases[row].exponent, f.p_hi) << row;
      if (row > f.first_row) {
        // Levels may repeat but not fall, so the two end checks above bound every row of the
        // group. The first row is skipped because levels start again there: row 210 has 90, row
        // 211 has 26.
        EXPECT_LE(selftest_cases[row - 1].bit_level, selftest_cases[row].bit_level) << row;
      }
    }
  }
}

// Pins the first row of each group, row 210 for its k above 2^63, and the nine quick rows. Exact k
// values also catch two rows of equal level changing places.
TEST(SelftestTable, FixedRows) {
  struct fixed {
    int row;
    uint32_t p;
    int b;
    uint64_t k;
  };
  const fixed rows[] = {
      {0, 50804297u, 67, 1777608657747ull},          {210, 51612269u, 90, 17856408109488433059ull},
      {211, 60000359u, 26, 1},                       {679, 332192879u, 29, 1},
      {981, 800000171u, 30, 1},                      {1320, 3321929603u, 32, 1},
      {1557, 53054873u, 63, 94448564136ull},         {2597, 100043u, 17, 1},
      {2705, 200351u, 18, 1},                        {2791, 500459u, 19, 1},
      {2, 49635893u, 67, 2822192209735ull},          {25, 51375383u, 69, 6940180143997ull},
      {57, 47644171u, 70, 24735972078953ull},        {70, 51038681u, 71, 40470748619263ull},
      {88, 53076719u, 73, 120985819416700ull},       {106, 53123843u, 74, 341136139967028ull},
      {1547, 3321928703u, 90, 216815004777177520ull}, {1552, 3321931973u, 92, 1239904465059470560ull},
      {1556, 3321928619u, 94, 5842180456452690237ull},
  };
  for (const fixed& f : rows) {
    EXPECT_EQ(selftest_cases[f.row].exponent, f.p) << f.row;
    EXPECT_EQ(selftest_cases[f.row].bit_level, f.b) << f.row;
    EXPECT_EQ(selftest_cases[f.row].k, f.k) << f.row;
  }
  const int quick[] = {2, 25, 57, 70, 88, 106, 1547, 1552, 1556};
  EXPECT_TRUE(std::equal(std::begin(quick), std::end(quick), std::begin(selftest_quick_rows)));
}

// Settings for an assignment of one level, 2^b to 2^(b + 1), done in a single stage. A minimum
// exponent of 0 keeps the small exponents, such as 100043, open to the device sieve.
mystuff_t at_row(int row, bool device_sieve) {
  mystuff_t m;
  m.exponent = selftest_cases[row].exponent;
  m.bit_min = selftest_cases[row].bit_level;
  m.bit_max_assignment = m.bit_max_stage = m.bit_min + 1;
  m.gpu_sieving = device_sieve ? 1 : 0;
  m.gpu_sieve_min_exp = 0;
  return m;
}

// The totals hang together: 2586 rows for id 1 plus 12131 for ids 2 to 9 give 14717 host tests,
// and the twins add another 12131, giving 26848.
TEST(SelftestTable, NumbersOfTestsWithTheKernelRules) {
  int full_host = 0, full_device = 0;
  int rows_of[KERNEL_ID_MAX + 1] = {};
  for (int row = 0; row < SELFTEST_CASES; ++row) {
    const mystuff_t off = at_row(row, false);
    full_host += static_cast<int>(selftest_kernels(&off).size());
    const mystuff_t m = at_row(row, true);
    full_device += static_cast<int>(selftest_kernels(&m).size());
    // Ids start at 1 because 0 is the unknown kernel; a fit adds 1.
    for (int id = 1; id <= KERNEL_ID_MAX; ++id) rows_of[id] += kernel_fits_range(id, &m);
  }
  EXPECT_EQ(full_host, 14717);
  EXPECT_EQ(full_device, 26848);
  EXPECT_EQ(rows_of[1], 2586);
  int ids_2_to_9 = 0;
  for (int id = 2; id <= 9; ++id) {
    ids_2_to_9 += rows_of[id];
    // Ids 2 to 9 pair with 10 to 17; id 1 has no twin.
    EXPECT_EQ(rows_of[id + 8], rows_of[id]) << id;  // each device-sieve twin fits where its host twin does
  }
  EXPECT_EQ(ids_2_to_9, 12131);
  for (int id = 1; id <= 9; ++id) {
    EXPECT_GE(rows_of[id], 1066) << id;
    EXPECT_LE(rows_of[id], SELFTEST_CASES) << id;
  }

  int quick_host = 0, quick_device = 0;
  for (const int row : selftest_quick_rows) {
    const mystuff_t off = at_row(row, false);
    quick_host += static_cast<int>(selftest_kernels(&off).size());
    const mystuff_t m = at_row(row, true);
    quick_device += static_cast<int>(selftest_kernels(&m).size());
  }
  // Same sums as above: id 1 fits three quick rows and ids 2 to 9 give 52 tests, so 55, and 107
  // with the twins.
  EXPECT_EQ(quick_host, 55);
  EXPECT_EQ(quick_device, 107);
}

// Order counts here, not just membership. Device-sieve twins come before the host kernels of their
// group: 10 and 11 before 1 to 3, then 12 to 17 before 4 to 9.
TEST(SelftestTable, KernelsOfARowInTestingOrder) {
  struct order_case {
    int row;
    bool device_sieve;
    std::vector<int> ids;
  };
  const order_case cases[] = {
      {2, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}},                               // 2^67
      {2, true, {10, 11, 1, 2, 3, 12, 13, 14, 15, 16, 17, 4, 5, 6, 7, 8, 9}},
      {70, false, {2, 3, 4, 5, 6, 7, 8, 9}},                                 // 2^71: no 71-bit kernel
      {1547, false, {3, 9}},                                                 // 2^90
      {1547, true, {11, 3, 17, 9}},
      {1556, true, {11, 3}},                                                 // 2^94
      {2597, false, {1, 2, 3}},                                              // 2^17: no Barrett kernel
  };
  for (const order_case& c : cases) {
    const mystuff_t m = at_row(c.row, c.device_sieve);
    EXPECT_EQ(selftest_kernels(&m), c.ids) << c.row << (c.device_sieve ? " device sieve" : "");
  }
}

}  // namespace
}  // namespace trifex
