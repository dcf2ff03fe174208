// The start-up check of the host-native arithmetic: its table holds true
// answers (checked with GMP), every path of this CPU passes it, and faults of
// the kinds the check is there for make it fail.
#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/native_arithmetic_check.h"
#include "kernels/host_native/host_native.h"
#include "kernels/host_native/paths.h"
#include "kernels/params.h"
#include "support/u128_oracle.h"

namespace trifex {
namespace {

using test::big;
using test::from_u128;
using u128 = unsigned __int128;
using host_native::candidate_line;

// Widening high to 128 bits before the shift matters: shifting a 64-bit value by 64 is undefined.
u128 q_of(const native_check_q& row) { return (static_cast<u128>(row.high) << 64) | row.low; }

// 2^(sign * exponent) mod q.
big power_of_two(uint32_t exponent, u128 q, bool inverse) {
  big r, two(uint64_t{2}), e(uint64_t{exponent});
  const big m = from_u128(q);
  // GMP takes a negative exponent only if the base has an inverse mod q, so an inverse power needs
  // an odd q. Example: 2^-1 mod 5 is 3, since 2*3 = 6 = 1 (mod 5).
  if (inverse) mpz_neg(e.get(), e.get());
  mpz_powm(r.get(), two.get(), e.get(), m.get());
  return r;
}

TEST(NativeArithmeticCheck, EveryAnswerOfTheTableIsTrue) {
  ASSERT_GT(kNativeCheckBatchCount, 0);
  int next = 0;
  for (int b = 0; b < kNativeCheckBatchCount; ++b) {
    const native_check_batch& batch = kNativeCheckBatches[b];
    // Batches must tile the rows from 0 without gaps or overlaps; table_rows() relies on this when
    // it takes the end of the last batch as the row count.
    ASSERT_EQ(batch.first, next) << "batch " << b;
    ASSERT_GT(batch.count, 0);
    next += batch.count;
    for (int i = batch.first; i < batch.first + batch.count; ++i) {
      const u128 q = q_of(kNativeCheckQs[i]);
      // Modulo 1 the residue is 0 and never 1, so q = 1 would say nothing about divisibility. An
      // odd q is also what the inverse powers in low_limb_check need.
      ASSERT_TRUE(q > 1 && (q & 1) == 1) << "row " << i;
      const big r = power_of_two(batch.exponent, q, false);
      // q divides 2^p - 1 exactly when 2^p mod q is 1. With p = 11: 2048 = 89*23 + 1, so 23
      // divides; 2048 = 292*7 + 4, so 7 does not.
      EXPECT_EQ(mpz_cmp_ui(r.get(), 1) == 0, kNativeCheckQs[i].divides == 1)
          << "batch " << b << ", row " << i << ", exponent " << batch.exponent;
    }
  }
}

// A q of 1 gives residue 0 and so counts as no divisor; that can matter because the lines may
// start at first = 1.
bool divides_by_gmp(uint32_t exponent, u128 q) { return mpz_cmp_ui(power_of_two(exponent, q, false).get(), 1) == 0; }

// Exclusive upper bound for the candidates of the line and bit tables, and the upper end of the
// wide form below.
constexpr u128 kLineQLimit = static_cast<u128>(1) << 96;

candidate_line line_of(const native_check_line& row) {
  return native_check_line_of(row.exponent, row.first_high, row.first_low);
}
candidate_line line_of(const native_check_bits& row) {
  return native_check_line_of(row.exponent, row.first_high, row.first_low);
}

// Whether the low limb of first plus lo52(step offset) carries, as the IFMA
// path forms the limbs of a line's q.
bool limbs_carry(const candidate_line& line, uint32_t offset) {
  // Both operands are cut to 52 bits, so their sum stays below 2^53 and bit 52 alone tells whether
  // a carry occurred. Low parts 2^52 - 1 and 1 add up to 2^52, a carry; 2^52 - 2 and 1 do not
  // reach it.
  constexpr uint64_t kMask = (uint64_t{1} << 52) - 1;
  const uint64_t low = (static_cast<uint64_t>(line.first) & kMask) +
                       (static_cast<uint64_t>(static_cast<u128>(line.step) * offset) & kMask);
  return (low >> 52) != 0;
}

TEST(NativeArithmeticCheck, EveryAnswerOfTheLinesIsTrue) {
  // The step of a line is a multiple of the class count, so with another count the stored offsets
  // would stand for different candidates and the stored verdicts would no longer apply.
  ASSERT_EQ(kNativeCheckLineClasses, NUM_CLASSES);
  ASSERT_GT(kNativeCheckLineCount, 0);
  int next = 0;
  for (int l = 0; l < kNativeCheckLineCount; ++l) {
    const native_check_line& row = kNativeCheckLines[l];
    // As with the batches, the lines must tile the offset rows in order, because line_rows() reads
    // the total from the last line.
    ASSERT_EQ(row.first_row, next) << "line " << l;
    ASSERT_GT(row.count, 0);
    next += row.count;
    const candidate_line line = line_of(row);
    // Neighbouring bits are NUM_CLASSES apart in k, and q = 2*k*exponent + 1, so q grows by
    // 2*NUM_CLASSES*exponent per bit. With 4 classes and exponent 11 that would be 88.
    ASSERT_EQ(line.step, 2 * static_cast<uint64_t>(NUM_CLASSES) * row.exponent);
    // An odd first together with the even step checked above makes each candidate on the line odd,
    // whatever its offset.
    ASSERT_TRUE(line.first >= 1 && (line.first & 1) == 1) << "line " << l;
    for (int i = row.first_row; i < row.first_row + row.count; ++i) {
      const u128 q = line.at(kNativeCheckOffsets[i].offset);
      ASSERT_LT(q, kLineQLimit) << "line " << l;
      EXPECT_EQ(divides_by_gmp(row.exponent, q), kNativeCheckOffsets[i].divides == 1) << "line " << l << ", row " << i;
    }
  }
}

// Recomputes each row's divisor list from its sieve words with GMP. Only set bits are examined, so
// a divisor sitting on a clear bit does not belong in the list.
TEST(NativeArithmeticCheck, EveryAnswerOfTheBitsIsTrue) {
  ASSERT_GT(kNativeCheckBitsCount, 0);
  for (int r = 0; r < kNativeCheckBitsCount; ++r) {
    const native_check_bits& row = kNativeCheckBits[r];
    const candidate_line line = line_of(row);
    ASSERT_TRUE(line.first >= 1 && (line.first & 1) == 1) << "bits " << r;
    // The offset checked is one past the last bit of the range. Since q rises with the offset,
    // this single comparison bounds the whole range.
    ASSERT_LT(line.at(row.first_offset + 32u * static_cast<uint32_t>(row.word_count)), kLineQLimit) << "bits " << r;
    std::vector<uint32_t> divisors;
    for (int w = 0; w < row.word_count; ++w) {
      for (uint32_t bit = 0; bit < 32; ++bit) {
        const uint32_t offset = row.first_offset + 32u * static_cast<uint32_t>(w) + bit;
        // The bit is tested first, so the costly GMP power runs for set bits only. With
        // first_offset 100, bit 3 of word 1 is offset 100 + 32 + 3 = 135.
        if ((kNativeCheckWords[row.first_word + w] >> bit) & 1u && divides_by_gmp(row.exponent, line.at(offset))) {
          divisors.push_back(offset);
        }
      }
    }
    const std::vector<uint32_t> listed(kNativeCheckDivisorOffsets + row.first_divisor,
                                       kNativeCheckDivisorOffsets + row.first_divisor + row.divisor_count);
    // The divisors were gathered in ascending order, so equality also demands that the stored list
    // is ascending and free of duplicates.
    EXPECT_EQ(listed, divisors) << "bits " << r;
  }
}

// The places the lines are there for: in each IFMA form a factor as the last
// lane of partial groups, and in each two-limb form one whose limbs carry;
// in the bits, factors on the first and the last bit of a range.
TEST(NativeArithmeticCheck, TheLinesReachEachFormAndTheCarry) {
  struct form_case {
    const char* name;
    u128 low, high;
    bool two_limbs;
  };
  // The ranges are half-open, low <= q < high, and adjoin one another, so a candidate below 2^96
  // belongs to exactly one form.
  const form_case forms[] = {
      {"one limb", 0, static_cast<u128>(1) << 48, false},
      {"narrow", static_cast<u128>(1) << 48, static_cast<u128>(1) << 76, true},
      {"wide", static_cast<u128>(1) << 76, kLineQLimit, true},
  };
  for (const form_case& f : forms) {
    std::vector<int> last_lane_counts;
    bool carried = false, first_bit = false, last_bit = false;
    for (int l = 0; l < kNativeCheckLineCount; ++l) {
      const native_check_line& row = kNativeCheckLines[l];
      // Only the final offset of a line is looked at, because a factor there is what exposes a
      // lost last verdict.
      const native_check_offset& last = kNativeCheckOffsets[row.first_row + row.count - 1];
      const u128 q = line_of(row).at(last.offset);
      // Lines that end in a non-factor, or whose last q belongs to another form, prove nothing for
      // this form.
      if (last.divides == 0 || q < f.low || q >= f.high) continue;
      last_lane_counts.push_back(row.count);
      carried = carried || limbs_carry(line_of(row), last.offset);
    }
    for (int r = 0; r < kNativeCheckBitsCount; ++r) {
      const native_check_bits& row = kNativeCheckBits[r];
      for (int d = row.first_divisor; d < row.first_divisor + row.divisor_count; ++d) {
        const u128 q = line_of(row).at(kNativeCheckDivisorOffsets[d]);
        if (q < f.low || q >= f.high) continue;
        first_bit = first_bit || kNativeCheckDivisorOffsets[d] == row.first_offset;
        // The last bit is inclusive: a range of 2 words from offset 64 ends at 64 + 64 - 1 = 127.
        // The first-bit and last-bit factors may come from different rows.
        last_bit = last_bit ||
                   kNativeCheckDivisorOffsets[d] == row.first_offset + 32u * static_cast<uint32_t>(row.word_count) - 1;
      }
    }
    // Measured against the 64 used by the dropped-tail faults, 8, 16 and 37 are partial groups, 77
    // = 64 + 13 ends in one, and 256 is four full groups.
    for (const int lanes : {8, 16, 37, 77, 256}) {
      EXPECT_NE(std::find(last_lane_counts.begin(), last_lane_counts.end(), lanes), last_lane_counts.end())
          << f.name << ": " << lanes << " lanes";
    }
    // Equality also checks the one-limb form, where no carry can arise: first and step*offset are
    // both at most q < 2^48, so the masks cut nothing off and the sum is q itself.
    EXPECT_EQ(carried, f.two_limbs) << f.name;
    EXPECT_TRUE(first_bit) << f.name;
    EXPECT_TRUE(last_bit) << f.name;
  }
}

// The paths this CPU can run, each as a divisor_test.
template <host_native::arithmetic_path Path>
void on_path(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  // Making the path a template argument gives each path its own plain function, which fits
  // divisor_test; that signature has no parameter to carry a path.
  host_native::find_divisors_on(Path, exponent, q, n, divides);
}

// Number of verdicts a full run over the batches must produce. Valid because the batches are
// contiguous from row 0.
int table_rows() {
  const native_check_batch& last = kNativeCheckBatches[kNativeCheckBatchCount - 1];
  return last.first + last.count;
}

template <host_native::arithmetic_path Path>
void line_on_path(uint32_t exponent, const candidate_line& line, const uint32_t* offsets, int n, uint8_t* divides) {
  host_native::find_divisors_on_line_on(Path, exponent, line, offsets, n, divides);
}

template <host_native::arithmetic_path Path>
void bits_on_path(uint32_t exponent, const candidate_line& line, const uint32_t* words, uint32_t word_count,
                  uint32_t first_offset, host_native::divisor_sink found, void* context) {
  host_native::find_divisors_in_bits_on(Path, exponent, line, words, word_count, first_offset, found, context);
}

int line_rows() {
  const native_check_line& last = kNativeCheckLines[kNativeCheckLineCount - 1];
  return last.first_row + last.count;
}

// Each set bit counts as one test in the bits run, whereas clear bits are not candidates and add
// nothing.
int set_bits_of_table() {
  int n = 0;
  for (int r = 0; r < kNativeCheckBitsCount; ++r) {
    const native_check_bits& row = kNativeCheckBits[r];
    for (int w = row.first_word; w < row.first_word + row.word_count; ++w) n += __builtin_popcount(kNativeCheckWords[w]);
  }
  return n;
}

// The exact total comes first for a reason: a run that skipped rows, or did none, could still have
// successful equal to tests.
void expect_all_pass(const selftest_counts& counts, int tests, const char* name, const char* entry) {
  EXPECT_EQ(counts.tests, tests) << name << ", " << entry;
  EXPECT_EQ(counts.successful, counts.tests) << name << ", " << entry;
  EXPECT_EQ(counts.no_factor + counts.wrong_factor + counts.other, 0) << name << ", " << entry;
}

TEST(NativeArithmeticCheck, EveryPathOfThisCpuPasses) {
  using host_native::arithmetic_path;
  struct path_case {
    const char* name;
    bool runs;
    divisor_test test;
    line_divisor_test line;
    bits_divisor_test bits;
  };
  const path_case paths[] = {
      {"the running path", true, host_native::find_divisors, host_native::find_divisors_on_line,
       host_native::find_divisors_in_bits},
      {"scalar", true, on_path<arithmetic_path::scalar>, line_on_path<arithmetic_path::scalar>,
       bits_on_path<arithmetic_path::scalar>},
      {"avx2", host_native::cpu_has_avx2(), on_path<arithmetic_path::avx2>, line_on_path<arithmetic_path::avx2>,
       bits_on_path<arithmetic_path::avx2>},
      {"avx512", host_native::cpu_has_avx512_ifma(), on_path<arithmetic_path::avx512>,
       line_on_path<arithmetic_path::avx512>, bits_on_path<arithmetic_path::avx512>},
  };
  for (const path_case& c : paths) {
    // Calling a path whose instructions the CPU lacks would end the process with an illegal
    // instruction, so such a path is skipped and not counted as a failure.
    if (!c.runs) continue;
    // Separate counters per path and entry point, so each total can be compared with the size of
    // its own table.
    selftest_counts batches, lines, bits;
    run_native_known_answers(c.test, &batches);
    expect_all_pass(batches, table_rows(), c.name, "find_divisors");
    run_native_line_answers(c.line, &lines);
    expect_all_pass(lines, line_rows(), c.name, "find_divisors_on_line");
    run_native_bits_answers(c.bits, &bits);
    expect_all_pass(bits, set_bits_of_table(), c.name, "find_divisors_in_bits");
  }
}

// Faults of the kinds the check exists for, laid over the true answers.
void true_answers(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  // The scalar path serves as the truth for the faults because it needs no CPU extension;
  // EveryPathOfThisCpuPasses holds it to the table.
  host_native::find_divisors_on(host_native::arithmetic_path::scalar, exponent, q, n, divides);
}

// A partial last group whose last verdict is lost.
void tail_verdict_dropped(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  true_answers(exponent, q, n, divides);
  // For n = 77 the verdict at index 76 is cleared; for n = 128 nothing changes. An n of 0 also
  // leaves the array alone, since 0 % 64 is 0.
  if (n % 64 != 0) divides[n - 1] = 0;
}

// A final check that compares only the low limb of 2^-p with 1.
template <unsigned LimbBits>
void low_limb_check(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  true_answers(exponent, q, n, divides);
  for (int i = 0; i < n; ++i) {
    // The inverse power is 1 for exactly the same q as the power itself, so real factors still
    // pass. The fault shows on residues such as 2^30 + 1, whose low 30 bits are 1: that non-factor
    // gets reported.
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
      // The window covers 16 values from the edge up: 2^48 + 15 loses its verdict, 2^48 + 16 keeps
      // it. Verdicts are only cleared, so the fault shows as missed factors.
      if (q[i] >= edge && q[i] - edge < 16) divides[i] = 0;
    }
  }
}

// A plan whose leading part is one past the one-limb cap (51).
void one_limb_cap_one_higher(uint32_t exponent, const u128* q, int n, uint8_t* divides) {
  true_answers(exponent, q, n, divides);
  // Finds the smallest shift that brings the exponent's leading part down to 52 or less. Exponent
  // 105 gives 105 >> 1 = 52 and triggers the fault; 107 gives 53, then 26, and does not.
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
  // Seeding from q[0] requires n >= 1, which the table test asserts for each batch.
  u128 low = q[0], high = q[0];
  for (int i = 0; i < n; ++i) {
    low = q[i] < low ? q[i] : low;
    high = q[i] > high ? q[i] : high;
  }
  const bool mixed = low < static_cast<u128>(1) << 48 && high >= static_cast<u128>(1) << 48;
  if (mixed && n > 1) {
    // Searching from the end and stopping at the first hit loses exactly one factor, so the batch
    // must contain a factor at or above 2^48 for this fault to show.
    for (int i = n - 1; i >= 0; --i) {
      if (divides[i] == 1 && q[i] >= static_cast<u128>(1) << 48) {
        divides[i] = 0;
        break;
      }
    }
  }
}

// Shows that the table is sensitive: each fault must cost successes and also land in the right
// counter, no_factor for a lost divisor and wrong_factor for an invented one.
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

// Faults of the entry points, laid over the true answers of the scalar path.
void true_line_answers(uint32_t exponent, const candidate_line& line, const uint32_t* offsets, int n,
                       uint8_t* divides) {
  host_native::find_divisors_on_line_on(host_native::arithmetic_path::scalar, exponent, line, offsets, n, divides);
}

// The limbs of each q formed from first and step offset without the carry
// out of the low limb.
void line_carry_dropped(uint32_t exponent, const candidate_line& line, const uint32_t* offsets, int n,
                        uint8_t* divides) {
  std::vector<u128> q(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Without the carry the high limb is one too small, which makes q too small by 2^52. Example:
    // low parts 2^52 - 1 and 1 leave a low limb of 0 and nothing passed upward. Subtracting an
    // even number keeps q odd.
    q[static_cast<std::size_t>(i)] = line.at(offsets[i]) - (limbs_carry(line, offsets[i]) ? u128{1} << 52 : 0);
  }
  // The altered values no longer lie on one line, so they go through the batch entry point, which
  // takes each q by itself.
  true_answers(exponent, q.data(), n, divides);
}

void line_tail_verdict_dropped(uint32_t exponent, const candidate_line& line, const uint32_t* offsets, int n,
                               uint8_t* divides) {
  true_line_answers(exponent, line, offsets, n, divides);
  if (n % 64 != 0) divides[n - 1] = 0;
}

template <unsigned LimbBits>
void line_low_limb_check(uint32_t exponent, const candidate_line& line, const uint32_t* offsets, int n,
                         uint8_t* divides) {
  std::vector<u128> q(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) q[static_cast<std::size_t>(i)] = line.at(offsets[i]);
  // Writing out each q lets the line fault reuse the batch fault, so both entry points meet the
  // same wrong final check.
  low_limb_check<LimbBits>(exponent, q.data(), n, divides);
}

// The set bits as offsets, decoded plainly.
std::vector<uint32_t> set_offsets(const uint32_t* words, uint32_t word_count, uint32_t first_offset) {
  // Bit 0 of word 0 is first_offset, and the offsets come out strictly ascending, the order in
  // which the stored divisors are listed too.
  std::vector<uint32_t> offsets;
  for (uint32_t w = 0; w < word_count; ++w) {
    for (uint32_t bit = 0; bit < 32; ++bit) {
      if ((words[w] >> bit) & 1u) offsets.push_back(first_offset + 32u * w + bit);
    }
  }
  return offsets;
}

// The bits through a line test, with what decoding and reporting do wrong
// given by Shape.
template <line_divisor_test Line, class Shape>
void bits_through(uint32_t exponent, const candidate_line& line, const uint32_t* words, uint32_t word_count,
                  uint32_t first_offset, host_native::divisor_sink found, void* context) {
  // The order is decode, let Shape alter the offsets, test them, collect the hits, let Shape alter
  // the reports, then call the sink. Shape thus imitates a decoding or a reporting fault without
  // touching the arithmetic.
  std::vector<uint32_t> offsets = set_offsets(words, word_count, first_offset);
  Shape::decoded(offsets);
  std::vector<uint8_t> divides(offsets.size());
  // A range may have no offsets left, either from clear words or after Shape dropped one; the line
  // test is then not called and nothing is reported.
  if (!offsets.empty()) Line(exponent, line, offsets.data(), static_cast<int>(offsets.size()), divides.data());
  // Hits are collected before any reaches the sink, so that Shape::reported can still change the
  // whole list.
  std::vector<uint32_t> reports;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (divides[i] != 0) reports.push_back(offsets[i]);
  }
  Shape::reported(reports);
  for (const uint32_t offset : reports) found(context, offset);
}

// The neutral shape, and the base of the faulty ones. A derived shape hides just the step it
// spoils; since bits_through names the functions through Shape at compile time, nothing needs to
// be virtual.
struct as_decoded {
  static void decoded(std::vector<uint32_t>&) {}
  static void reported(std::vector<uint32_t>&) {}
};
struct last_bit_dropped : as_decoded {
  static void decoded(std::vector<uint32_t>& offsets) {
    // The check for empty is required, as pop_back on an empty vector is undefined.
    if (!offsets.empty()) offsets.pop_back();
  }
};
struct last_of_full_chunk_dropped : as_decoded {
  static void decoded(std::vector<uint32_t>& offsets) {
    // Index 255 is the 256th offset, the end of a first chunk of 256. Of 300 offsets that one
    // vanishes and the later ones move up; with 256 or fewer nothing is dropped, so the table
    // needs a longer range.
    if (offsets.size() > 256) offsets.erase(offsets.begin() + 255);
  }
};
struct reported_twice : as_decoded {
  static void reported(std::vector<uint32_t>& reports) { reports.insert(reports.end(), reports.begin(), reports.end()); }
};

TEST(NativeArithmeticCheck, FaultsOfTheEntryPointsFailIt) {
  struct fault_case {
    const char* what;
    line_divisor_test line;  // or null
    bits_divisor_test bits;  // or null
    bool misses_factors;     // else: reports non-factors
  };
  const fault_case faults[] = {
      {"line: carry out of the low limb dropped", line_carry_dropped, nullptr, true},
      {"line: last verdict of a partial group dropped", line_tail_verdict_dropped, nullptr, true},
      {"line: final check on the low 30-bit limb only", line_low_limb_check<30>, nullptr, false},
      {"line: final check on the low 52-bit limb only", line_low_limb_check<52>, nullptr, false},
      {"line: final check on the low 64-bit word only", line_low_limb_check<64>, nullptr, false},
      {"bits: carry out of the low limb dropped", nullptr, bits_through<line_carry_dropped, as_decoded>, true},
      {"bits: last set bit of a range dropped", nullptr, bits_through<true_line_answers, last_bit_dropped>, true},
      {"bits: last offset of a full chunk dropped", nullptr,
       bits_through<true_line_answers, last_of_full_chunk_dropped>, true},
      {"bits: divisors reported twice", nullptr, bits_through<true_line_answers, reported_twice>, false},
      {"bits: final check on the low 52-bit limb only", nullptr,
       bits_through<line_low_limb_check<52>, as_decoded>, false},
  };
  for (const fault_case& f : faults) {
    selftest_counts counts;
    // Each fault sets exactly one of the two pointers, so the counters come from a single run.
    if (f.line != nullptr) run_native_line_answers(f.line, &counts);
    if (f.bits != nullptr) run_native_bits_answers(f.bits, &counts);
    EXPECT_LT(counts.successful, counts.tests) << f.what;
    EXPECT_GT(f.misses_factors ? counts.no_factor : counts.wrong_factor, 0) << f.what;
  }
  // The true answers through the same plumbing pass.
  selftest_counts counts;
  // This is the control for the bit faults: if bits_through itself went wrong, the failures above
  // would prove nothing about the faults.
  run_native_bits_answers(bits_through<true_line_answers, as_decoded>, &counts);
  EXPECT_EQ(counts.successful, counts.tests);
}

// A verdict the arithmetic never writes counts as wrong, whatever it was.
TEST(NativeArithmeticCheck, UnwrittenVerdictsFail) {
  selftest_counts counts;
  // The lambda captures nothing, so it converts to the function pointer that divisor_test expects.
  run_native_known_answers([](uint32_t, const u128*, int, uint8_t*) {}, &counts);
  // No successes at all means that the verdicts cannot start out as 0; otherwise each untouched
  // non-factor row would pass unnoticed.
  EXPECT_EQ(counts.successful, 0);
  EXPECT_GT(counts.no_factor, 0);
  EXPECT_GT(counts.wrong_factor, 0);
  // An unwritten verdict counts as no_factor on a factor's row and as wrong_factor on a
  // non-factor's row, and together the two account for each test.
  EXPECT_EQ(counts.no_factor + counts.wrong_factor, counts.tests);

  selftest_counts lines;
  run_native_line_answers([](uint32_t, const candidate_line&, const uint32_t*, int, uint8_t*) {}, &lines);
  EXPECT_EQ(lines.successful, 0);
  EXPECT_GT(lines.no_factor, 0);
  EXPECT_GT(lines.wrong_factor, 0);
  EXPECT_EQ(lines.no_factor + lines.wrong_factor, lines.tests);
}

// Sieve bits whose divisors are never reported miss every one of them.
TEST(NativeArithmeticCheck, UnreportedDivisorsFail) {
  selftest_counts counts;
  run_native_bits_answers(
      [](uint32_t, const candidate_line&, const uint32_t*, uint32_t, uint32_t, host_native::divisor_sink, void*) {},
      &counts);
  // The count must come from the set bits of the words and not from the reports, as there are none
  // here.
  EXPECT_EQ(counts.tests, set_bits_of_table());
  EXPECT_GT(counts.no_factor, 0);
  EXPECT_EQ(counts.wrong_factor, 0);
  // Silence is the correct answer for a set bit that is no divisor, so those still succeed. This
  // differs from the verdict arrays above, where an entry left unwritten is itself a failure.
  EXPECT_EQ(counts.successful + counts.no_factor, counts.tests);
}

}  // namespace
}  // namespace trifex
