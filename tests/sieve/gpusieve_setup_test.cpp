// The device sieve's start-up: the row count GPUSievePrimes becomes, the
// tables it lays out, and that SegSieve's decoding gets every prime back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/mystuff.h"
#include "platform/device.h"
#include "sieve/gpusieve/gpusieve.h"
#include "sieve/gpusieve/gpusieve_decode.cuh"
#include "sieve/gpusieve/gpusieve_layout.h"
#include "sieve/gpusieve/gpusieve_module.h"
#include "sieve/gpusieve/gpusieve_tables.h"

namespace trifex {
namespace {

using namespace gpusieve;

constexpr int largest_prime_count = 1075766;

// The first 1075766 primes by a plain sieve of Eratosthenes (the largest is
// below 2^24).
const std::vector<uint32_t>& reference_primes() {
  static const std::vector<uint32_t> primes = [] {
    constexpr uint32_t limit = 16800000;
    std::vector<bool> composite(limit, false);
    std::vector<uint32_t> out;
    for (uint32_t n = 2; n < limit && out.size() < largest_prime_count; ++n) {
      if (composite[n]) continue;
      out.push_back(n);
      for (uint64_t m = static_cast<uint64_t>(n) * n; m < limit; m += n) composite[m] = true;
    }
    return out;
  }();
  return primes;
}

TEST(GpusieveTinySoe, GivesTheFirstPrimes) {
  for (int n : {54, 310, largest_prime_count}) {
    std::vector<uint32_t> out(n);
    tiny_soe(n, out.data());
    const std::vector<uint32_t> expected(reference_primes().begin(), reference_primes().begin() + n);
    EXPECT_EQ(out, expected) << "n = " << n;
  }
}

struct setup_case {
  int requested;       // GPUSievePrimes
  int rows;            // R
  int primes;          // P after adjustment
  uint32_t min_exp;    // largest sieving prime + 1
  int pinfo_bytes;
  int rowinfo_bytes;
};

// The examples of the adjustment and both sides of each group boundary.
const setup_case setup_cases[] = {
    {0, 0, 54, 252u, 1024, 68016},
    {53, 0, 54, 252u, 1024, 68016},
    {309, 0, 54, 252u, 1024, 68016},
    {310, 1, 310, 2054u, 3072, 70064},
    {1000, 4, 1078, 8664u, 9216, 76208},
    {5000, 19, 4918, 47712u, 39936, 106928},
    {6453, 25, 6454, 64514u, 52224, 119216},   // last row of group A, rounded up
    {6709, 25, 6454, 64514u, 52224, 119216},   // rounded down (26 rows are not valid)
    {6710, 27, 6966, 70290u, 58368, 123312},   // group C: base row only
    {7222, 30, 7734, 78854u, 61440, 129456},   // group C: one packed triple
    {12341, 48, 12342, 132200u, 79872, 166320},
    {12598, 49, 12598, 135258u, 82944, 168368},  // group D: base row only
    {81205, 317, 81206, 1037054u, 357376, 717232},
    {81462, 318, 81462, 1040804u, 360448, 719280},  // group E: base row only
    {81718, 322, 82486, 1055144u, 364544, 727472},
    {82486, 322, 82486, 1055144u, 364544, 727472},  // the default needs no change
    {100000, 390, 99894, 1298112u, 434176, 866736},
    {1075000, 4202, 1075766, 16742238u, 4337664, 8673712},
};

class GpusieveSetup : public ::testing::TestWithParam<setup_case> {};

TEST_P(GpusieveSetup, AdjustsThePrimesAndSizesTheTables) {
  const setup_case c = GetParam();
  mystuff_t mystuff;
  mystuff.gpu_sieve_primes = c.requested;
  mystuff.gpu_sieve_size = 4 * SLICE_BITS;
  mystuff.verbosity = 1;
  ::testing::internal::CaptureStdout();
  gpusieve_setup(&mystuff);
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(mystuff.gpu_sieve_primes, c.primes);
  EXPECT_EQ(gpusieve::rows(), c.rows);
  EXPECT_EQ(mystuff.gpu_sieve_min_exp, c.min_exp);
  EXPECT_EQ(pinfo_bytes(c.rows), c.pinfo_bytes);
  EXPECT_EQ(4 * rowinfo_entries(c.primes), c.rowinfo_bytes);
  EXPECT_EQ(out, "  GPUSievePrimes (adjusted) " + std::to_string(c.primes) + "\n  GPUsieve minimum exponent " +
                     std::to_string(c.min_exp) + "\n");
  ASSERT_NE(mystuff.d_sieve_bits, nullptr);

  // The device holds the tables as laid out for these primes.
  std::vector<uint32_t> pinfo(c.pinfo_bytes / 4), expected_pinfo(c.pinfo_bytes / 4);
  std::vector<int32_t> rowinfo(c.rowinfo_bytes / 4), expected_rowinfo(c.rowinfo_bytes / 4);
  EXPECT_EQ(build_tables(reference_primes().data(), c.rows, expected_pinfo.data(), expected_rowinfo.data()), 0);
  ASSERT_EQ(device::copy(pinfo.data(), mystuff.d_pinfo, c.pinfo_bytes, device::copy_kind::device_to_host),
            device::success);
  ASSERT_EQ(device::copy(rowinfo.data(), mystuff.d_rowinfo, c.rowinfo_bytes, device::copy_kind::device_to_host),
            device::success);
  EXPECT_EQ(pinfo, expected_pinfo);
  EXPECT_EQ(rowinfo, expected_rowinfo);
  gpusieve_release(&mystuff);
  EXPECT_EQ(mystuff.d_pinfo, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Requests, GpusieveSetup, ::testing::ValuesIn(setup_cases),
                         [](const ::testing::TestParamInfo<setup_case>& info) {
                           return "Primes" + std::to_string(info.param.requested);
                         });

TEST(GpusieveRowCount, OnlyWholeTuplesAreValid) {
  std::vector<int> valid;
  for (int r = 0; r <= 60; ++r) {
    if (row_count_valid(r)) valid.push_back(r);
  }
  EXPECT_EQ(valid, (std::vector<int>{0, 1, 4, 7, 10, 13, 16, 19, 22, 25, 27, 30, 33, 36, 39, 42, 45, 48, 49, 53, 57}));
  EXPECT_TRUE(row_count_valid(317));
  EXPECT_TRUE(row_count_valid(318));
  EXPECT_FALSE(row_count_valid(319));
  EXPECT_TRUE(row_count_valid(322));
  EXPECT_TRUE(row_count_valid(MAX_ROWS));
}

// Where the prime of column i of row r lies in the list, from the group
// layout alone.
int expected_prime_index(int row, int column, int rows) {
  if (row <= GROUP_B_ROW) return FIRST_ROW_PRIME + ROW_COLUMNS * row + column;
  struct group {
    int first_row, first_prime, count;
  };
  const group groups[] = {{GROUP_C_FIRST_ROW, GROUP_C_FIRST_PRIME, group_c_rows(rows)},
                          {GROUP_D_FIRST_ROW, GROUP_D_FIRST_PRIME, group_d_rows(rows)},
                          {GROUP_E_FIRST_ROW, GROUP_E_FIRST_PRIME, group_e_rows(rows)}};
  for (const group& g : groups) {
    if (row < g.first_row + g.count) return g.first_prime + (row - g.first_row) + column * g.count;
  }
  return -1;
}

// The tables do not depend on the class count: the 420-class tests walk
// every row count, the 4620-class ones those up to the first rows of group E.
#ifdef MORE_CLASSES
constexpr int decoded_rows_max = 330;
#else
constexpr int decoded_rows_max = MAX_ROWS;
#endif

// For every valid row count: the rows rowinfo describes, and every prime and
// reciprocal decoded from pinfo as SegSieve decodes it.
TEST(GpusieveTables, EveryRowCountDecodesToTheListOfPrimes) {
  const std::vector<uint32_t>& primes = reference_primes();
  std::vector<uint32_t> recips_a(primes.size()), recips_b(primes.size());
  for (size_t i = 0; i < primes.size(); ++i) {
    recips_a[i] = recip_a(primes[i]);
    recips_b[i] = recip_b(primes[i]);
  }
  std::vector<uint32_t> pinfo(pinfo_bytes(MAX_ROWS) / 4);
  std::vector<int32_t> rowinfo(rowinfo_entries(sieve_primes_of_rows(MAX_ROWS)));
  std::vector<int> row_first(MAX_ROWS), row_step(MAX_ROWS);
  for (int rows = 0; rows <= decoded_rows_max; ++rows) {
    if (!row_count_valid(rows)) continue;
    SCOPED_TRACE("rows = " + std::to_string(rows));
    ASSERT_EQ(build_tables(primes.data(), rows, pinfo.data(), rowinfo.data()), 0);

    // Row descriptions: blocks follow each other, the last prime is P - 1.
    int at = HEAD_BYTES;
    for (int r = 0; r < rows; ++r) {
      row_first[r] = expected_prime_index(r, 0, rows);
      row_step[r] = expected_prime_index(r, 1, rows) - row_first[r];
      ASSERT_EQ(rowinfo[ROWINFO_ROW_OFFSET + r], at) << "row " << r;
      ASSERT_EQ(rowinfo[ROWINFO_ROW_FIRST_PRIME + r], row_first[r]) << "row " << r;
      ASSERT_EQ(rowinfo[ROWINFO_ROW_GROUP_SIZE + r], row_step[r]) << "row " << r;
      const uint32_t mask = static_cast<uint32_t>(rowinfo[ROWINFO_ROW_MASK + r]);
      at += mask == ROW_MASK_A ? 4 * SINGLE_ROW_WORDS : mask == 0 ? 4 * BASE_ROW_WORDS : 4 * PACKED_ROW_WORDS;
    }
    ASSERT_EQ(at, pinfo_bytes(rows));
    if (rows > 0) {
      ASSERT_EQ(expected_prime_index(rows - 1, ROW_COLUMNS - 1, rows), sieve_primes_of_rows(rows) - 1);
    }

    for (int column = 0; column < ROW_COLUMNS; ++column) {
      int r = 0, wrong_row = -1;
      uint32_t wrong_p = 0, wrong_recip = 0, offsets = 0;
      for_each_row_prime(pinfo.data(), rows, column, [&](uint32_t p, uint32_t recip, uint32_t offset) {
        const int index = row_first[r] + column * row_step[r];
        const uint32_t expected_recip = r < GROUP_D_FIRST_ROW ? recips_a[index] : recips_b[index];
        if (wrong_row < 0 && (p != primes[index] || recip != expected_recip)) {
          wrong_row = r;
          wrong_p = p;
          wrong_recip = recip;
        }
        offsets |= offset;  // no offsets before the first base
        ++r;
      });
      ASSERT_EQ(r, rows) << "column " << column;
      ASSERT_EQ(wrong_row, -1) << "column " << column << " decoded " << wrong_p << " / " << wrong_recip;
      ASSERT_EQ(offsets, 0u) << "column " << column;
    }
  }
}

TEST(GpusieveTables, PackedFieldsThatOverflowAreReported) {
  // Primes spread far apart give packed steps that do not fit their fields.
  const int rows = 30;
  std::vector<uint32_t> spread(sieve_primes_of_rows(rows));
  for (size_t i = 0; i < spread.size(); ++i) spread[i] = static_cast<uint32_t>(1001 + 1000 * i);
  std::vector<uint32_t> pinfo(pinfo_bytes(rows) / 4);
  std::vector<int32_t> rowinfo(rowinfo_entries(sieve_primes_of_rows(rows)));
  ::testing::internal::CaptureStdout();
  const int bad = build_tables(spread.data(), rows, pinfo.data(), rowinfo.data());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(bad, 3 * ROW_COLUMNS);  // every word of group C's packed triple
  // Row 27, column 0: prime index 6711 against 6710 of the base row.
  const uint32_t p = spread[6711], b = spread[6710];
  const std::string first = "Bad compress: " + std::to_string(p) + ", " + std::to_string((p - b) / 2) + ", " +
                            std::to_string(recip_a(b) - recip_a(p)) + "\n";
  EXPECT_EQ(out.substr(0, first.size()), first);
}

// The reciprocal shortcut of first_hit against exact division, for both
// reciprocal forms and positions up to the largest chunk.
TEST(GpusieveFirstHit, AgreesWithExactDivision) {
  const uint32_t ps[] = {257, 65521, 65537, 132199, 1037053, 16742237};
  uint32_t x = 12345;
  for (uint32_t p : ps) {
    for (uint32_t (*recip)(uint32_t) : {recip_a, recip_b}) {
      for (int n = 0; n < 20000; ++n) {
        x = x * 1664525u + 1013904223u;
        const uint32_t base = (x >> 1) & ~0xFFFFu;  // slice starts below 2^31
        const uint32_t offset = (x * 2654435761u) % p;
        ASSERT_EQ(first_hit(base, offset, p, recip(p)), first_hit_exact(base, offset, p))
            << "p " << p << " base " << base << " offset " << offset;
      }
    }
  }
}

}  // namespace
}  // namespace trifex
