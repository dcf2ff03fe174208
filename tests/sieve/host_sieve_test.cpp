#include "sieve/host_sieve.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernels/params.h"
#include "sieve/host_sieve_view.h"

namespace trifex {
namespace {

using u128 = unsigned __int128;

// ---- independent reference -------------------------------------------------

// The odd primes below 2800000 (more than the sieve's table holds) by the
// sieve of Eratosthenes.
const std::vector<int32_t>& odd_primes() {
  static const std::vector<int32_t> primes = [] {
    constexpr int limit = 2800000;
    std::vector<bool> composite(limit, false);
    std::vector<int32_t> out;
    for (int n = 3; n < limit; n += 2) {
      if (composite[n]) continue;
      out.push_back(n);
      for (int64_t m = static_cast<int64_t>(n) * n; m < limit; m += 2 * n) composite[m] = true;
    }
    return out;
  }();
  return primes;
}

// A prime r = 1 (mod 2*exponent) with r = +-1 (mod 8) has the form of a factor
// candidate itself and must not be used to sieve.
bool is_candidate_prime(int32_t r, uint32_t exponent) {
  const uint64_t two_p = 2 * static_cast<uint64_t>(exponent);
  return static_cast<uint64_t>(r) % two_p == 1 && (r % 8 == 1 || r % 8 == 7);
}

std::vector<int32_t> expected_prime_list(uint32_t exponent, int limit) {
  std::vector<int32_t> list;
  for (int32_t r : odd_primes()) {
    if (static_cast<int>(list.size()) == limit) break;
    if (static_cast<uint32_t>(r) == exponent || is_candidate_prime(r, exponent)) continue;
    list.push_back(r);
  }
  return list;
}

uint64_t q_mod(uint32_t exponent, uint64_t k, uint64_t r) {
  return static_cast<uint64_t>((2 * static_cast<u128>(k) * exponent + 1) % r);
}

uint64_t pow_mod(uint64_t base, uint64_t e, uint64_t r) {
  uint64_t result = 1;
  base %= r;
  for (; e != 0; e >>= 1) {
    if (e & 1) result = result * base % r;
    base = base * base % r;
  }
  return result;
}

// alive[b] == 1 when no list prime from the first non-class prime on divides
// q of bit b (k = k_start + b*NUM_CLASSES). Each prime's first hit comes from a
// Fermat inverse of its step, then every r-th bit is struck.
std::vector<uint8_t> reference_bits(uint32_t exponent, uint64_t k_start, const std::vector<int32_t>& primes,
                                    int64_t nbits) {
  std::vector<uint8_t> alive(nbits, 1);
  for (size_t i = SIEVE_FIRST_CLASS_PRIME_INDEX; i < primes.size(); ++i) {
    const uint64_t r = primes[i];
    const uint64_t q0 = q_mod(exponent, k_start, r);
    const uint64_t step = static_cast<uint64_t>((2 * static_cast<u128>(exponent) * NUM_CLASSES) % r);
    const uint64_t first = (r - q0) % r * pow_mod(step, r - 2, r) % r;
    for (int64_t b = static_cast<int64_t>(first); b < nbits; b += static_cast<int64_t>(r)) alive[b] = 0;
  }
  return alive;
}

// Plain trial division of one candidate by the list primes used for sieving.
bool trial_division_survives(uint32_t exponent, uint64_t k, const std::vector<int32_t>& primes) {
  for (size_t i = SIEVE_FIRST_CLASS_PRIME_INDEX; i < primes.size(); ++i) {
    if (q_mod(exponent, k, primes[i]) == 0) return false;
  }
  return true;
}

// The reference itself is checked by trial division on the bits around every
// segment boundary and a random sample of the rest.
void check_reference_by_trial_division(uint32_t exponent, uint64_t k_start, const std::vector<int32_t>& primes,
                                       const std::vector<uint8_t>& alive) {
  const int64_t nbits = static_cast<int64_t>(alive.size());
  std::vector<int64_t> sample;
  for (int64_t edge = 0; edge < nbits; edge += SIEVE_SIZE) {
    for (int64_t b = std::max<int64_t>(0, edge - 3); b < std::min(nbits, edge + 3); ++b) sample.push_back(b);
  }
  std::mt19937_64 rng(k_start ^ exponent);
  for (int i = 0; i < 40; ++i) sample.push_back(static_cast<int64_t>(rng() % static_cast<uint64_t>(nbits)));
  for (int64_t b : sample) {
    const uint64_t k = k_start + static_cast<uint64_t>(b) * NUM_CLASSES;
    ASSERT_EQ(alive[b] != 0, trial_division_survives(exponent, k, primes)) << "reference bit " << b;
  }
}

std::vector<int64_t> alive_bits(const std::vector<uint8_t>& alive) {
  std::vector<int64_t> out;
  for (size_t b = 0; b < alive.size(); ++b) {
    if (alive[b]) out.push_back(static_cast<int64_t>(b));
  }
  return out;
}

// The first k >= from whose class passes the class filter (q = +-1 mod 8, no
// factor 3, 5, 7, and 11 with more classes).
uint64_t first_allowed_k(uint32_t exponent, uint64_t from) {
  for (uint64_t k = from;; ++k) {
    const u128 q = 2 * static_cast<u128>(k) * exponent + 1;
    const unsigned m8 = static_cast<unsigned>(q % 8);
    if (m8 != 1 && m8 != 7) continue;
    if (q % 3 == 0 || q % 5 == 0 || q % 7 == 0) continue;
    if (NUM_CLASSES % 11 == 0 && q % 11 == 0) continue;
    return k;
  }
}

// ---- driving the sieve -----------------------------------------------------

struct fill_run {
  std::vector<int64_t> bits;  // emitted candidates as bit numbers of the class
  int mid_word_starts = 0;    // fills that began inside a word
};

// Fills with the sizes in turn until the emitted stream passes nbits. The k
// base moves by (last + 1)*NUM_CLASSES after each fill, exactly as the class
// pipeline does; bits are k's distance from k_start in steps of NUM_CLASSES.
// Words after the buffer must stay untouched, scratch writes included.
fill_run run_fills(uint64_t k_start, int sieve_limit, const std::vector<int>& sizes, int64_t nbits) {
  fill_run run;
  uint64_t k_base = k_start;
  std::vector<uint32_t> ktab;
  for (size_t call = 0; static_cast<int64_t>((k_base - k_start) / NUM_CLASSES) < nbits; ++call) {
    const int size = sizes[call % sizes.size()];
    const int start_bit = host_sieve_resume_bit();
    if (start_bit < SIEVE_SIZE && start_bit % 32 != 0) ++run.mid_word_starts;
    constexpr int guard_words = 64;
    constexpr uint32_t guard_value = 0xDEADBEEFu;
    ktab.assign(size + guard_words, guard_value);
    host_sieve_fill_ktab(size, ktab.data(), sieve_limit);
    if (std::count(ktab.begin() + size, ktab.end(), guard_value) != guard_words) {
      ADD_FAILURE() << "fill " << call << " of " << size << " wrote past the buffer";
      return run;
    }
    ktab.resize(size);
    for (int i = 1; i < size; ++i) {
      if (ktab[i] <= ktab[i - 1]) {
        ADD_FAILURE() << "fill " << call << " not increasing at entry " << i;
        return run;
      }
    }
    for (uint32_t e : ktab) {
      run.bits.push_back(static_cast<int64_t>((k_base + uint64_t{e} * NUM_CLASSES - k_start) / NUM_CLASSES));
    }
    k_base += (uint64_t{ktab.back()} + 1) * NUM_CLASSES;
  }
  return run;
}

std::vector<int64_t> below(std::vector<int64_t> bits, int64_t nbits) {
  bits.erase(std::lower_bound(bits.begin(), bits.end(), nbits), bits.end());
  return bits;
}

// Prepares the class and checks that nothing was reported on the way.
void prepare_quietly(uint32_t exponent, uint64_t k_start, int sieve_limit) {
  ::testing::internal::CaptureStdout();
  host_sieve_prepare_class(exponent, k_start, sieve_limit);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

std::vector<int32_t> current_list() {
  std::vector<int32_t> list(host_sieve_prime_count());
  for (size_t i = 0; i < list.size(); ++i) list[i] = host_sieve_list_prime(static_cast<int>(i));
  return list;
}

class HostSieve : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_sieve_setup(); }
  static void TearDownTestSuite() { host_sieve_release(); }
};

// ---- tests -----------------------------------------------------------------

TEST_F(HostSieve, PrimeTableHoldsTheFirstOddPrimes) {
  const std::vector<int32_t>& primes = odd_primes();
  ASSERT_GE(primes.size(), static_cast<size_t>(HOST_SIEVE_PRIME_TABLE_SIZE));
  for (int i = 0; i < HOST_SIEVE_PRIME_TABLE_SIZE; ++i) {
    ASSERT_EQ(host_sieve_table_prime(i), primes[i]) << "entry " << i;
  }
  EXPECT_EQ(host_sieve_table_prime(0), 3);
  EXPECT_EQ(host_sieve_table_prime(HOST_SIEVE_PRIME_TABLE_SIZE - 1), 2750479);
}

struct list_case {
  const char* name;
  uint32_t exponent;
  int sieve_limit;
  std::vector<int32_t> absent;  // primes that must not be in the list
};

void PrintTo(const list_case& c, std::ostream* os) { *os << c.name; }

class SievePrimeList : public HostSieve, public ::testing::WithParamInterface<list_case> {};

TEST_P(SievePrimeList, SkipsTheExponentAndCandidatePrimes) {
  const list_case& c = GetParam();
  prepare_quietly(c.exponent, 1, c.sieve_limit);
  const std::vector<int32_t> list = current_list();
  ASSERT_EQ(static_cast<int>(list.size()), c.sieve_limit);
  EXPECT_EQ(list, expected_prime_list(c.exponent, c.sieve_limit));
  for (int32_t r : c.absent) {
    EXPECT_EQ(std::find(list.begin(), list.end(), r), list.end()) << r << " is in the list";
  }
}

// 100043 = 3 mod 4 and 200087 = 2*100043 + 1 is prime and 7 mod 8: it divides
// M(100043), so sieving with it would lose a factor.
INSTANTIATE_TEST_SUITE_P(
    Exponents, SievePrimeList,
    ::testing::Values(list_case{"small_limit", 100003, SIEVE_SPLIT, {}},
                      list_case{"exponent_in_table", 100003, 25000, {100003}},
                      list_case{"candidate_prime", 100043, 25000, {100043, 200087}},
                      list_case{"near_2_32", 4294967291u, SIEVE_PRIMES_MAX, {}},
                      // 2*exponent = 22 (mod 2^32): the modulus must not be taken in 32 bits.
                      list_case{"just_above_2_31", 2147483659u, SIEVE_PRIMES_MAX, {}},
                      list_case{"largest_list_with_exclusions", 100043, SIEVE_PRIMES_MAX, {100043, 200087}}),
    [](const auto& info) { return std::string(info.param.name); });

struct stream_case {
  const char* name;
  uint32_t exponent;
  uint64_t k_from;  // the class starts at the first allowed k from here
  int sieve_limit;
  std::vector<int> sizes;  // fill sizes, used in turn
  double segments;         // length of the checked stretch
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

class ConcatenatedFills : public HostSieve, public ::testing::WithParamInterface<stream_case> {};

TEST_P(ConcatenatedFills, MatchReferenceSieve) {
  const stream_case& c = GetParam();
  const uint64_t k_start = first_allowed_k(c.exponent, c.k_from);
  const int64_t nbits = static_cast<int64_t>(c.segments * SIEVE_SIZE);
  const std::vector<int32_t> primes = expected_prime_list(c.exponent, c.sieve_limit);
  const std::vector<uint8_t> alive = reference_bits(c.exponent, k_start, primes, nbits);
  check_reference_by_trial_division(c.exponent, k_start, primes, alive);

  prepare_quietly(c.exponent, k_start, c.sieve_limit);
  const fill_run run = run_fills(k_start, c.sieve_limit, c.sizes, nbits);
  const std::vector<int64_t> expected = alive_bits(alive);
  const std::vector<int64_t> got = below(run.bits, nbits);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "candidate " << i;
  if (std::any_of(c.sizes.begin(), c.sizes.end(), [](int s) { return s <= 33; })) {
    EXPECT_GT(run.mid_word_starts, 0) << "the run should have resumed inside a word";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ConcatenatedFills,
    ::testing::Values(
        // Small fills: only the bit-by-bit phases, and many resumes inside a word.
        stream_case{"tiny_fills", 100003, 1000000000ULL, 2000, {1, 33, 34, 1, 2, 33, 35, 100, 4097}, 3.2},
        stream_case{"grid_sized_fills", 66362159, 8895066393780ULL, 25000, {65536, 33, 1, 65536}, 4.5},
        stream_case{"near_2_32", 4294967291u, 140737488355328ULL, 200000, {65536, 1, 34}, 3.5},
        stream_case{"candidate_prime", 100043, 1, 25000, {34, 65536}, 3.5},
        // The stretch ends just below 2^64.
        stream_case{"k_near_2_64", 100003, 18446744065119617024ULL, 5000, {1000, 33, 65536}, 2.5},
        stream_case{"one_large_fill", 66362159, 8895066393780ULL, 200000, {1048576}, 20.0}),
    [](const auto& info) { return std::string(info.param.name); });

// With k_start a little below 2^64, k_start + k_init*NUM_CLASSES passes 2^64
// for most primes; the offsets and their check must not be affected.
TEST_F(HostSieve, KStartNearTopNeedsNoReport) {
  constexpr uint32_t exponent = 100003;
  const uint64_t k_start = first_allowed_k(exponent, ~uint64_t{0} - 3 * uint64_t{NUM_CLASSES});
  const std::vector<int32_t> primes = expected_prime_list(exponent, SIEVE_PRIMES_MAX);
  prepare_quietly(exponent, k_start, SIEVE_PRIMES_MAX);
  const std::vector<uint8_t> alive = reference_bits(exponent, k_start, primes, 3);
  uint32_t ktab[34];
  host_sieve_fill_ktab(34, ktab, SIEVE_PRIMES_MAX);
  const std::vector<int64_t> got = below(std::vector<int64_t>(ktab, ktab + 34), 3);
  EXPECT_EQ(got, alive_bits(alive));
}

TEST_F(HostSieve, SievePrimeThatIsAFactorStaysACandidate) {
  // k = 1 gives q = 200087, a factor of M(100043).
  prepare_quietly(100043, 1, 25000);
  uint32_t ktab[34];
  host_sieve_fill_ktab(34, ktab, 25000);
  EXPECT_EQ(ktab[0], 0u);
}

// A fill that stops on a segment's last bit leaves the segment used up; the
// next fill sieves a new one and counts from its bit 0.
TEST_F(HostSieve, FillEndingOnSegmentEnd) {
  constexpr uint32_t exponent = 66362159;
  constexpr int limit = 2000;
  const std::vector<int32_t> primes = expected_prime_list(exponent, limit);
  // Find a class whose last bit of the first segment survives.
  uint64_t k_start = first_allowed_k(exponent, 8895066393780ULL);
  std::vector<uint8_t> alive;
  for (;; k_start = first_allowed_k(exponent, k_start + 1)) {
    alive = reference_bits(exponent, k_start, primes, 2 * SIEVE_SIZE);
    if (alive[SIEVE_SIZE - 1]) break;
  }
  const int first_segment = static_cast<int>(std::count(alive.begin(), alive.begin() + SIEVE_SIZE, 1));
  const int64_t next = std::find(alive.begin() + SIEVE_SIZE, alive.end(), 1) - alive.begin();

  prepare_quietly(exponent, k_start, limit);
  std::vector<uint32_t> ktab(first_segment);
  host_sieve_fill_ktab(first_segment, ktab.data(), limit);
  EXPECT_EQ(ktab.back(), static_cast<uint32_t>(SIEVE_SIZE - 1));
  EXPECT_EQ(host_sieve_resume_bit(), SIEVE_SIZE);

  uint32_t more[3];
  host_sieve_fill_ktab(3, more, limit);
  EXPECT_EQ(more[0], static_cast<uint32_t>(next - SIEVE_SIZE));
}

// One sieve prime is made to divide q of a chosen bit of the first segment:
// bit 0 (k_init = 0, the class's first candidate is struck) or the segment's
// last bit (the carry of the offset into the next segment).
struct hit_case {
  int index;  // position in the sieve prime list
  int bit;
};

void PrintTo(const hit_case& c, std::ostream* os) { *os << "index " << c.index << " bit " << c.bit; }

class PrimeHitsChosenBit : public HostSieve, public ::testing::WithParamInterface<hit_case> {};

TEST_P(PrimeHitsChosenBit, OffsetsAndCarry) {
  constexpr uint32_t exponent = 100003;
  constexpr int limit = 25000;
  const hit_case c = GetParam();
  const std::vector<int32_t> primes = expected_prime_list(exponent, limit);
  const int r = primes[c.index];
  uint64_t k_start = first_allowed_k(exponent, 5000000000ULL);
  while (q_mod(exponent, k_start + uint64_t(c.bit) * NUM_CLASSES, r) != 0) k_start += NUM_CLASSES;
  const int first_hit = c.bit % r;
  const int next_segment_hit = first_hit + (SIEVE_SIZE - first_hit + r - 1) / r * r - SIEVE_SIZE;

  prepare_quietly(exponent, k_start, limit);
  EXPECT_EQ(host_sieve_list_prime(c.index), r);
  EXPECT_EQ(host_sieve_k_init(c.index), first_hit);

  const int64_t nbits = 2 * SIEVE_SIZE;
  const std::vector<uint8_t> alive = reference_bits(exponent, k_start, primes, nbits);
  ASSERT_EQ(alive[c.bit], 0);
  uint32_t ktab[40];
  host_sieve_fill_ktab(40, ktab, limit);  // sieves the first segment
  EXPECT_EQ(host_sieve_k_init(c.index), next_segment_hit);
  const int64_t first_alive = std::find(alive.begin(), alive.end(), 1) - alive.begin();
  EXPECT_EQ(ktab[0], static_cast<uint32_t>(first_alive));

  prepare_quietly(exponent, k_start, limit);
  const fill_run run = run_fills(k_start, limit, {65536}, nbits);
  EXPECT_EQ(below(run.bits, nbits), alive_bits(alive));
}

// A pattern prime, a word-stride prime, the first bit-by-bit prime, and the
// list's last prime, which is larger than a segment.
INSTANTIATE_TEST_SUITE_P(ListIndices, PrimeHitsChosenBit,
                         ::testing::Values(hit_case{SIEVE_FIRST_CLASS_PRIME_INDEX, 0}, hit_case{100, 0},
                                           hit_case{SIEVE_SPLIT, 0}, hit_case{24999, 0},
                                           hit_case{SIEVE_FIRST_CLASS_PRIME_INDEX, SIEVE_SIZE - 1},
                                           hit_case{100, SIEVE_SIZE - 1}, hit_case{SIEVE_SPLIT, SIEVE_SIZE - 1},
                                           hit_case{24999, SIEVE_SIZE - 1}));

// The automatic tuning changes the prime count between classes.
TEST_F(HostSieve, SieveLimitChangesBetweenClasses) {
  constexpr uint32_t exponent = 66362159;
  const uint64_t k1 = first_allowed_k(exponent, 8895066393780ULL);
  const uint64_t k2 = first_allowed_k(exponent, k1 + 1);
  const int64_t nbits = 2 * SIEVE_SIZE + 1000;
  for (const auto& [k_start, limit] : {std::pair<uint64_t, int>{k1, 25000}, {k2, 28125}, {k1, 25000}}) {
    SCOPED_TRACE(limit);
    prepare_quietly(exponent, k_start, limit);
    const std::vector<int32_t> primes = expected_prime_list(exponent, limit);
    EXPECT_EQ(current_list(), primes);
    const fill_run run = run_fills(k_start, limit, {65536}, nbits);
    EXPECT_EQ(below(run.bits, nbits), alive_bits(reference_bits(exponent, k_start, primes, nbits)));
  }
}

TEST_F(HostSieve, WorksAgainAfterReleaseAndSetUp) {
  host_sieve_release();
  host_sieve_setup();
  constexpr uint32_t exponent = 100003;
  const uint64_t k_start = first_allowed_k(exponent, 77777777ULL);
  const std::vector<int32_t> primes = expected_prime_list(exponent, 2000);
  prepare_quietly(exponent, k_start, 2000);
  const fill_run run = run_fills(k_start, 2000, {4096}, SIEVE_SIZE);
  EXPECT_EQ(below(run.bits, SIEVE_SIZE), alive_bits(reference_bits(exponent, k_start, primes, SIEVE_SIZE)));
}

TEST_F(HostSieve, EmptyFillLeavesThePositionAlone) {
  constexpr uint32_t exponent = 100003;
  const uint64_t k_start = first_allowed_k(exponent, 1);
  prepare_quietly(exponent, k_start, 2000);
  uint32_t first[5], after_empty[5], reference[10];
  host_sieve_fill_ktab(5, first, 2000);
  const int resume = host_sieve_resume_bit();
  host_sieve_fill_ktab(0, nullptr, 2000);
  EXPECT_EQ(host_sieve_resume_bit(), resume);
  host_sieve_fill_ktab(5, after_empty, 2000);

  prepare_quietly(exponent, k_start, 2000);
  host_sieve_fill_ktab(10, reference, 2000);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(first[i], reference[i]);
    EXPECT_EQ(after_empty[i], reference[5 + i] - (first[4] + 1));
  }
}

// A tiny exponent excludes so many primes that the spares run out.
TEST(HostSieveDeathTest, TooFewSparePrimes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the message goes to stdout; the matcher reads stderr
        host_sieve_setup();
        host_sieve_prepare_class(13, 1, SIEVE_PRIMES_MAX);
      },
      ::testing::ExitedWithCode(1), "ERROR: SIEVE_PRIMES_EXTRA is too small, contact the author!");
}

}  // namespace
}  // namespace trifex
