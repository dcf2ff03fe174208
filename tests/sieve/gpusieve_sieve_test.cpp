// The device sieve's kernels on the host device: the chunk bit array against
// an independent sieve and trial division, chunks that join up, the reuse of
// the inverses, and the two forms of SegSieve giving the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/mystuff.h"
#include "kernels/params.h"
#include "platform/device.h"
#include "sieve/gpusieve/gpusieve.h"
#include "sieve/gpusieve/gpusieve_host_slice.h"
#include "sieve/gpusieve/gpusieve_layout.h"
#include "sieve/gpusieve/gpusieve_module.h"
#include "sieve/gpusieve/gpusieve_tables.h"

namespace trifex {
namespace {

using gpusieve::SLICE_BITS;
using gpusieve::SLICE_WORDS;
using u128 = unsigned __int128;

uint64_t pow_mod(uint64_t a, uint64_t e, uint64_t m) {
  uint64_t r = 1 % m;
  for (a %= m; e != 0; e >>= 1, a = a * a % m) {
    if (e & 1) r = r * a % m;
  }
  return r;
}

// The first bit of the chunk from k_base that p divides, from Fermat's
// inverse of the step, in 128-bit arithmetic.
uint32_t first_bit(uint32_t exponent, uint64_t k_base, uint64_t p) {
  const uint64_t q0 = static_cast<uint64_t>((2 * static_cast<u128>(exponent) * k_base + 1) % p);
  const uint64_t step = static_cast<uint64_t>((2 * static_cast<u128>(exponent) * NUM_CLASSES) % p);
  return static_cast<uint32_t>((p - q0) % p * pow_mod(step, p - 2, p) % p);
}

// The expected chunk: bit j is cleared when one of primes[first..] divides
// 2*exponent*(k_base + j*NUM_CLASSES) + 1.
std::vector<uint32_t> expected_bits(uint32_t exponent, uint64_t k_base, uint64_t bits,
                                    const std::vector<uint32_t>& primes) {
  std::vector<uint32_t> words((bits + 31) / 32, ~0u);
  for (size_t i = gpusieve::FIRST_SIEVE_PRIME; i < primes.size(); ++i) {
    const uint64_t p = primes[i];
    for (uint64_t j = first_bit(exponent, k_base, p); j < bits; j += p) words[j / 32] &= ~(1u << (j % 32));
  }
  return words;
}

// Each prime's first bit of the chunk from k_base (0 for the primes that
// do not sieve), as expected_bits finds it.
std::vector<uint32_t> expected_first_bits(uint32_t exponent, uint64_t k_base, const std::vector<uint32_t>& primes) {
  std::vector<uint32_t> first(primes.size(), 0);
  for (size_t i = gpusieve::FIRST_SIEVE_PRIME; i < primes.size(); ++i) first[i] = first_bit(exponent, k_base, primes[i]);
  return first;
}

bool has_divisor(uint32_t exponent, uint64_t k, const std::vector<uint32_t>& primes) {
  for (size_t i = gpusieve::FIRST_SIEVE_PRIME; i < primes.size(); ++i) {
    const uint64_t p = primes[i];
    if ((2 * (exponent % p) * (k % p) + 1) % p == 0) return true;
  }
  return false;
}

class device_sieve {
 public:
  device_sieve(int sieve_primes, int sieve_size_bits) {
    mystuff_.gpu_sieve_primes = sieve_primes;
    mystuff_.gpu_sieve_size = sieve_size_bits;
    mystuff_.verbosity = 0;
    gpusieve_setup(&mystuff_);
    primes_.resize(mystuff_.gpu_sieve_primes);
    tiny_soe(mystuff_.gpu_sieve_primes, primes_.data());
  }
  ~device_sieve() { gpusieve_release(&mystuff_); }
  device_sieve(const device_sieve&) = delete;
  device_sieve& operator=(const device_sieve&) = delete;

  mystuff_t* mystuff() { return &mystuff_; }
  const std::vector<uint32_t>& primes() const { return primes_; }
  size_t words() const { return static_cast<size_t>(mystuff_.gpu_sieve_size) / 32; }

  // Sieves a chunk from k_base (the array first filled with `fill`) and
  // returns the whole array.
  std::vector<uint32_t> sieve(uint32_t exponent, uint64_t k_base, uint64_t n, uint32_t fill = 0) {
    fill_array(fill);
    mystuff_.exponent = exponent;
    gpusieve_prepare_exponent(&mystuff_);
    gpusieve_prepare_base(&mystuff_, k_base);
    gpusieve_run(&mystuff_, n);
    EXPECT_EQ(device::get_last_error(), device::success);
    return download();
  }

  void fill_array(uint32_t fill) {
    std::vector<uint32_t> pattern(words(), fill);
    ASSERT_EQ(device::copy(mystuff_.d_sieve_bits, pattern.data(), 4 * words(), device::copy_kind::host_to_device),
              device::success);
  }

  std::vector<uint32_t> download() {
    std::vector<uint32_t> out(words());
    EXPECT_EQ(device::copy(out.data(), mystuff_.d_sieve_bits, 4 * words(), device::copy_kind::device_to_host),
              device::success);
    return out;
  }

 private:
  mystuff_t mystuff_;
  std::vector<uint32_t> primes_;
};

struct sieve_case {
  const char* name;
  int sieve_primes;  // GPUSievePrimes before adjustment
  uint32_t exponent;
  uint64_t k_base;
  uint64_t n;             // bits asked for
  int sieve_size_slices;  // gpu_sieve_size in slices
};

// Every group of rows (A only; up to C, D; up to E), several exponents and
// bases (k above 2^32 and near 2^64), chunk lengths of part of a slice, of
// several slices and beyond the sieve size.
const sieve_case sieve_cases[] = {
    {"HeadPrimesOnly", 0, 1000003, 12345678901ull, SLICE_BITS, 2},
    {"GroupA", 1000, 66362159, 3ull * 420 * 1000000007ull, 100000, 3},
    {"GroupsToC", 7222, 100003, 77ull, 3 * SLICE_BITS, 3},
    {"GroupsToD", 12598, 4294967291u, 18446744073000000000ull, 2 * SLICE_BITS, 2},
    {"GroupsToE", 82486, 66362159, 987654321098ull, 5 * SLICE_BITS, 6},
    {"LongestRows", 1075000, 4294967291u, 1ull << 40, 1, 1},
};

class GpusieveChunk : public ::testing::TestWithParam<sieve_case> {};

TEST_P(GpusieveChunk, ClearsExactlyTheCandidatesWithASievingPrimeDivisor) {
  const sieve_case c = GetParam();
  device_sieve sieve(c.sieve_primes, c.sieve_size_slices * SLICE_BITS);
  const uint32_t fill = 0x5A5A5A5Au;
  const std::vector<uint32_t> bits = sieve.sieve(c.exponent, c.k_base, c.n, fill);

  const uint64_t asked = std::min<uint64_t>(c.n, static_cast<uint64_t>(c.sieve_size_slices) * SLICE_BITS);
  const uint64_t valid = (asked + SLICE_BITS - 1) / SLICE_BITS * SLICE_BITS;
  const std::vector<uint32_t> expected = expected_bits(c.exponent, c.k_base, valid, sieve.primes());
  for (size_t w = 0; w < bits.size(); ++w) {
    const uint32_t want = w < expected.size() ? expected[w] : fill;  // later slices are left alone
    ASSERT_EQ(bits[w], want) << "word " << w;
  }

  // Trial division of the first bits (which checks the oracle too), as many
  // as a few million divisions allow.
  const uint64_t trial_bits = std::max<uint64_t>(64, 4000000 / sieve.primes().size());
  for (uint64_t j = 0; j < std::min<uint64_t>(valid, trial_bits); ++j) {
    const bool survives = (bits[j / 32] >> (j % 32)) & 1;
    ASSERT_EQ(survives, !has_divisor(c.exponent, c.k_base + j * NUM_CLASSES, sieve.primes())) << "bit " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Chunks, GpusieveChunk, ::testing::ValuesIn(sieve_cases),
                         [](const ::testing::TestParamInfo<sieve_case>& info) { return info.param.name; });

TEST(GpusieveChunks, TwoConsecutiveChunksEqualOneOfTwiceTheLength) {
  device_sieve sieve(82486, 4 * SLICE_BITS);
  const uint32_t exponent = 66362159;
  const uint64_t k_base = 5000000000000ull;
  const uint64_t half = 2 * SLICE_BITS;
  const std::vector<uint32_t> whole = sieve.sieve(exponent, k_base, 2 * half);
  const std::vector<uint32_t> first = sieve.sieve(exponent, k_base, half);
  const std::vector<uint32_t> second = sieve.sieve(exponent, k_base + half * NUM_CLASSES, half);
  const size_t half_words = half / 32;
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + half_words, whole.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.begin() + half_words, whole.begin() + half_words));
}

std::vector<int32_t> download_rowinfo(mystuff_t* mystuff) {
  std::vector<int32_t> rowinfo(gpusieve::rowinfo_entries(mystuff->gpu_sieve_primes));
  EXPECT_EQ(device::copy(rowinfo.data(), mystuff->d_rowinfo, 4 * rowinfo.size(), device::copy_kind::device_to_host),
            device::success);
  return rowinfo;
}

// The inverse slots of all sieving primes.
std::vector<int32_t> inverses(const std::vector<int32_t>& rowinfo, int primes) {
  std::vector<int32_t> out;
  for (int i = gpusieve::FIRST_SIEVE_PRIME; i < primes; ++i) {
    out.push_back(rowinfo[gpusieve::ROWINFO_PRIME_PAIRS + 2 * i + 1]);
  }
  return out;
}

TEST(GpusieveInverses, AreComputedOncePerExponent) {
  device_sieve sieve(5000, SLICE_BITS);
  mystuff_t* mystuff = sieve.mystuff();
  const int primes = mystuff->gpu_sieve_primes;
  mystuff->exponent = 66362159;
  gpusieve_prepare_exponent(mystuff);
  std::vector<int32_t> rowinfo = download_rowinfo(mystuff);
  for (int i = gpusieve::FIRST_SIEVE_PRIME; i < primes; ++i) {
    const uint64_t p = static_cast<uint64_t>(rowinfo[gpusieve::ROWINFO_PRIME_PAIRS + 2 * i]);
    const uint64_t inverse = static_cast<uint64_t>(rowinfo[gpusieve::ROWINFO_PRIME_PAIRS + 2 * i + 1]);
    ASSERT_EQ(2 * NUM_CLASSES * (mystuff->exponent % p) % p * inverse % p, 1u) << "p = " << p;
  }
  const std::vector<int32_t> first = inverses(rowinfo, primes);

  // Wipe them: the same exponent again (the next assignment) must not recompute.
  for (int i = 0; i < primes; ++i) rowinfo[gpusieve::ROWINFO_PRIME_PAIRS + 2 * i + 1] = 0;
  ASSERT_EQ(device::copy(mystuff->d_rowinfo, rowinfo.data(), 4 * rowinfo.size(), device::copy_kind::host_to_device),
            device::success);
  gpusieve_prepare_exponent(mystuff);
  EXPECT_EQ(inverses(download_rowinfo(mystuff), primes), std::vector<int32_t>(first.size(), 0));

  // Another exponent computes its own, and going back computes them again.
  mystuff->exponent = 100003;
  gpusieve_prepare_exponent(mystuff);
  EXPECT_NE(inverses(download_rowinfo(mystuff), primes), first);
  mystuff->exponent = 66362159;
  gpusieve_prepare_exponent(mystuff);
  EXPECT_EQ(inverses(download_rowinfo(mystuff), primes), first);
}

namespace host_slice = gpusieve::host_slice;

// The instruction sets of the host slice sieve that this CPU can run; the
// portable one always. Says which are left out.
std::vector<host_slice::sieve_path> slice_paths() {
  using host_slice::sieve_path;
  std::vector<sieve_path> paths;
  for (sieve_path path : {sieve_path::scalar, sieve_path::avx2, sieve_path::avx512}) {
    if (host_slice::sieve_path_runs(path, host_slice::this_cpu_sieve_features())) {
      paths.push_back(path);
    } else {
      std::printf("host slice sieve: %s not on this CPU, not tested\n", host_slice::sieve_path_name(path));
    }
  }
  return paths;
}

// The device's cooperative kernel and the host device's one-thread slices
// with each instruction set, over a chunk of one full host block and a
// partial one, for every group of rows and two exponents.
TEST(GpusieveSliceMethods, GiveTheSameBits) {
  const std::vector<host_slice::sieve_path> paths = slice_paths();
  constexpr unsigned slices = host_slice::SLICES_PER_BLOCK + 1;
  for (int request : {0, 1000, 7222, 82486}) {
    device_sieve sieve(request, slices * SLICE_BITS);
    mystuff_t* mystuff = sieve.mystuff();
    for (uint32_t exponent : {4294967291u, 66362159u}) {
      SCOPED_TRACE("GPUSievePrimes " + std::to_string(request) + ", M" + std::to_string(exponent));
      mystuff->exponent = exponent;
      gpusieve_prepare_exponent(mystuff);
      gpusieve_prepare_base(mystuff, 123456789012345ull);
      unsigned char* bits = reinterpret_cast<unsigned char*>(mystuff->d_sieve_bits);
      const unsigned rows = static_cast<unsigned>(gpusieve::rows());
      sieve.fill_array(0);
      gpusieve::run_segsieve(slices, bits, mystuff->d_pinfo, rows, gpusieve::slice_method::cooperative);
      const std::vector<uint32_t> cooperative = sieve.download();
      for (host_slice::sieve_path path : paths) {
        sieve.fill_array(0);
        gpusieve::run_segsieve(slices, bits, mystuff->d_pinfo, rows, gpusieve::slice_method::host_slices, path);
        EXPECT_EQ(sieve.download(), cooperative) << host_slice::sieve_path_name(path);
      }
      EXPECT_EQ(device::get_last_error(), device::success);
    }
  }
}

// Host blocks as large as the workers' balance allows: one worker takes the
// largest; many workers over a chunk get smaller ones, as small as evens
// them out unless the blocks' own cost outweighs it.
TEST(GpusieveHostSlices, BlocksAreAsLargeAsTheBalanceAllows) {
  struct block_case {
    unsigned slices, workers;
    int per_block;
  };
  const block_case cases[] = {{1024, 1, host_slice::SLICES_PER_BLOCK},
                              {1024, 2, host_slice::SLICES_PER_BLOCK},
                              {1024, 8, host_slice::SLICES_PER_BLOCK},  // four rounds of 32, even
                              {33, 1, host_slice::SLICES_PER_BLOCK},
                              {1024, 15, 24},  // 43 blocks in 3 rounds, where 32 slices would take 3 rounds of 32
                              {1024, 13, 20},  // 52 blocks in 4 rounds (80 slices), where 28 would leave 84
                              {1024, 12, 8},   // 88 slices in 11 rounds of 8, against 96 or more with 12 to 24
                              {1024, 6, 16},   // 176 slices, where 28 would leave 196 to the busiest
                              {64, 15, 8},     // 8 blocks, one each: blocks of 4 would give one worker two
                              {1, 4, host_slice::SLICES_PER_BLOCK},  // one slice whatever the size
                              {1024, 0, host_slice::SLICES_PER_BLOCK}};
  for (const block_case& c : cases) {
    EXPECT_EQ(host_slice::block_slices(c.slices, c.workers), c.per_block) << c.slices << " slices, " << c.workers
                                                                          << " workers";
  }
}

// The host device's slice sieve on each instruction set the CPU has, for
// every count of slices a block takes, anywhere in the largest chunk
// (reciprocal quotients of up to 2^31), for every group of rows.
TEST(GpusieveHostSlices, EveryInstructionSetMatchesTheOracle) {
  const std::vector<host_slice::sieve_path> paths = slice_paths();
  constexpr uint32_t top = 1u << 31;
  struct span_case {
    uint32_t base;
    int slices;
  };
  const span_case spans[] = {{0, 1},
                             {7u * SLICE_BITS, host_slice::SLICES_PER_BLOCK},
                             {5u * SLICE_BITS, 3},
                             {9u * SLICE_BITS, 6},  // a last span shorter than the others
                             {top - 2 * SLICE_BITS, 2},
                             {top - 6 * SLICE_BITS, 6},
                             {top - host_slice::SLICES_PER_BLOCK * SLICE_BITS, host_slice::SLICES_PER_BLOCK}};
  struct sieve_setting {
    int request;
    uint32_t exponent;
  };
  // One row: a single chain row; 1000: both chain rows and two more.
  const sieve_setting settings[] = {
      {0, 332192831}, {310, 66362159}, {1000, 1000003}, {12598, 332192831}, {82486, 66362159}};
  for (const sieve_setting& setting : settings) {
    device_sieve sieve(setting.request, SLICE_BITS);
    mystuff_t* mystuff = sieve.mystuff();
    mystuff->exponent = setting.exponent;
    const uint64_t k_base = 4620ull * 1000000000ull + 1;
    gpusieve_prepare_exponent(mystuff);
    gpusieve_prepare_base(mystuff, k_base);
    std::vector<uint32_t> pinfo(gpusieve::pinfo_bytes(gpusieve::rows()) / 4);
    ASSERT_EQ(device::copy(pinfo.data(), mystuff->d_pinfo, 4 * pinfo.size(), device::copy_kind::device_to_host),
              device::success);
    for (const span_case& c : spans) {
      const uint64_t bits = static_cast<uint64_t>(c.slices) * SLICE_BITS;
      const std::vector<uint32_t> expected =
          expected_bits(mystuff->exponent, k_base + static_cast<uint64_t>(c.base) * NUM_CLASSES, bits, sieve.primes());
      for (host_slice::sieve_path path : paths) {
        std::vector<uint32_t> words(bits / 32 + 1, 0x12345678u);  // one word behind the span
        host_slice::sieve_slices(words.data(), pinfo.data(), gpusieve::rows(), c.base, c.slices, path);
        EXPECT_EQ(words.back(), 0x12345678u);
        words.pop_back();
        EXPECT_EQ(words, expected) << "GPUSievePrimes " << setting.request << ", M" << setting.exponent << ", "
                                   << c.slices << " slices at " << c.base << ", " << host_slice::sieve_path_name(path);
      }
    }
  }
}

// Hits on the edges the slice sieve's loops turn at, planted by choosing
// the block's base: a chain prime on the last bit of a byte span (its
// group's branch-free tail) and on the first bit of the next (the carried
// chain); a vector's smallest prime, which fixes its count of rounds, on the
// last bit of a span and of a short block; a large prime on the last bit of
// the largest block and of one a span and a half long.
TEST(GpusieveHostSlices, HitsOnTheEdgesOfByteSpansSpansAndBlocks) {
  using gpusieve::FIRST_ROW_PRIME;
  using gpusieve::ROW_COLUMNS;
  constexpr uint32_t kByteSpanBits = 65536;
  const std::vector<host_slice::sieve_path> paths = slice_paths();
  device_sieve sieve(82486, SLICE_BITS);
  mystuff_t* mystuff = sieve.mystuff();
  mystuff->exponent = 66362159;
  const uint64_t k_base = 4620ull * 1000000000ull + 1;
  gpusieve_prepare_exponent(mystuff);
  gpusieve_prepare_base(mystuff, k_base);
  const int rows = gpusieve::rows();
  std::vector<uint32_t> pinfo(gpusieve::pinfo_bytes(rows) / 4);
  ASSERT_EQ(device::copy(pinfo.data(), mystuff->d_pinfo, 4 * pinfo.size(), device::copy_kind::device_to_host),
            device::success);
  const std::vector<uint32_t>& primes = sieve.primes();

  // Prime indices in lane 0 of a vector of sixteen columns: of group A row
  // r, and of the packed group D (its rows side by side in each column).
  const auto row_a_lane0 = [](int r, int vector) { return FIRST_ROW_PRIME + ROW_COLUMNS * r + 16 * vector; };
  const int d_rows = gpusieve::group_d_rows(rows);
  std::vector<int> chain_first, chain_last, row2_lane0, group_d_lane0;
  for (int i = 0; i < 4; ++i) chain_first.push_back(FIRST_ROW_PRIME + i);
  for (int i = 0; i < 4; ++i) chain_last.push_back(FIRST_ROW_PRIME + 2 * ROW_COLUMNS - 1 - i);
  for (int v = 0; v < ROW_COLUMNS / 16; ++v) row2_lane0.push_back(row_a_lane0(2, v));
  for (int m = 0; m < d_rows; m += 7) {
    for (int v = 0; v < ROW_COLUMNS / 16; ++v) group_d_lane0.push_back(gpusieve::GROUP_D_FIRST_PRIME + m + d_rows * 16 * v);
  }
  struct edge_case {
    const char* name;
    const std::vector<int>* candidates;  // prime indices, one of which is made to hit
    uint32_t bit;                        // the bit of the block it hits
    int slices;
  };
  const edge_case cases[] = {
      {"smallest chain primes, last bit of a byte span", &chain_first, kByteSpanBits - 1, 4},
      {"largest chain primes, last bit of a byte span", &chain_last, kByteSpanBits - 1, 1},
      {"largest chain primes, first bit of the next byte span", &chain_last, kByteSpanBits, 2},
      {"smallest in a vector of row 2, last bit of a span", &row2_lane0, 4 * SLICE_BITS - 1, 4},
      {"smallest in a vector of row 2, last bit of a short block", &row2_lane0, 3 * SLICE_BITS - 1, 3},
      {"smallest in a vector of group D, last bit of the largest block", &group_d_lane0,
       host_slice::SLICES_PER_BLOCK * SLICE_BITS - 1, host_slice::SLICES_PER_BLOCK},
      {"smallest in a vector of group D, last bit of a block of six slices", &group_d_lane0, 6 * SLICE_BITS - 1, 6},
  };
  const std::vector<uint32_t> first_bits = expected_first_bits(mystuff->exponent, k_base, primes);
  for (const edge_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A slice-aligned base below 2^31 whose bit c.bit one candidate prime
    // divides: base + bit = first + m * p for the prime's first bit of the
    // chunk.
    uint32_t base = 0;
    int hit = -1;
    const uint32_t slice_limit = (1u << 31) / SLICE_BITS - static_cast<uint32_t>(c.slices);
    for (int index : *c.candidates) {
      const uint64_t p = primes[index];
      for (uint32_t b = 0; b < slice_limit && b < p; ++b) {
        const uint64_t at = static_cast<uint64_t>(b) * SLICE_BITS + c.bit;
        if (at % p == first_bits[index]) {
          base = b * SLICE_BITS;
          hit = index;
          break;
        }
      }
      if (hit >= 0) break;
    }
    ASSERT_GE(hit, 0) << "no base plants the hit";
    const uint64_t bits = static_cast<uint64_t>(c.slices) * SLICE_BITS;
    const std::vector<uint32_t> expected =
        expected_bits(mystuff->exponent, k_base + static_cast<uint64_t>(base) * NUM_CLASSES, bits, primes);
    ASSERT_EQ((expected[c.bit / 32] >> (c.bit % 32)) & 1, 0u) << "p = " << primes[hit] << " clears the bit";
    for (host_slice::sieve_path path : paths) {
      std::vector<uint32_t> words(bits / 32 + 1, 0x12345678u);  // one word behind the block
      host_slice::sieve_slices(words.data(), pinfo.data(), rows, base, c.slices, path);
      EXPECT_EQ(words.back(), 0x12345678u);
      words.pop_back();
      EXPECT_EQ(words, expected) << "p = " << primes[hit] << ", base " << base << ", "
                                 << host_slice::sieve_path_name(path);
    }
  }
}

// TRIFEX_HOST_SIMD picks a path that the CPU and the build have; unset or
// empty, the widest they have; anything else runs the widest too, and says
// why the setting was not followed. Made-up CPUs and builds.
TEST(GpusieveHostSlices, TheSettingPicksAPathTheCpuAndBuildHave) {
  using host_slice::sieve_features;
  using host_slice::sieve_path;
  const sieve_features none{false, false, true}, avx2{true, false, true}, avx512{true, true, true};
  // No CPU has AVX-512 without AVX2, but the chooser must not take one for
  // the other.
  const sieve_features avx512_only{false, true, true};
  const sieve_features other_isa{false, false, false};  // a build without the x86-64 paths
  struct choice_case {
    const char* setting;
    sieve_features cpu;
    sieve_path want;
    setting_outcome outcome;
  };
  const choice_case cases[] = {
      {nullptr, avx512, sieve_path::avx512, setting_outcome::followed},
      {nullptr, avx2, sieve_path::avx2, setting_outcome::followed},
      {nullptr, none, sieve_path::scalar, setting_outcome::followed},
      {nullptr, avx512_only, sieve_path::avx512, setting_outcome::followed},
      {nullptr, other_isa, sieve_path::scalar, setting_outcome::followed},
      {"", avx512, sieve_path::avx512, setting_outcome::followed},
      {"scalar", avx512, sieve_path::scalar, setting_outcome::followed},
      {"scalar", other_isa, sieve_path::scalar, setting_outcome::followed},
      {"avx2", avx512, sieve_path::avx2, setting_outcome::followed},
      {"avx2", avx2, sieve_path::avx2, setting_outcome::followed},
      {"avx2", none, sieve_path::scalar, setting_outcome::cpu_lacks},
      {"avx2", avx512_only, sieve_path::avx512, setting_outcome::cpu_lacks},
      {"avx2", other_isa, sieve_path::scalar, setting_outcome::build_lacks},
      {"avx512", avx512, sieve_path::avx512, setting_outcome::followed},
      {"avx512", avx2, sieve_path::avx2, setting_outcome::cpu_lacks},
      {"avx512", none, sieve_path::scalar, setting_outcome::cpu_lacks},
      {"avx512", other_isa, sieve_path::scalar, setting_outcome::build_lacks},
      {"AVX2x", avx2, sieve_path::avx2, setting_outcome::unknown_value},
      {"avx512 ", avx512, sieve_path::avx512, setting_outcome::unknown_value},
  };
  for (const choice_case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " avx2=" + std::to_string(c.cpu.avx2) +
                 " avx512=" + std::to_string(c.cpu.avx512) + " x86-64=" + std::to_string(c.cpu.x86_64_paths_built));
    const host_slice::sieve_path_choice choice = host_slice::choose_sieve_path(c.setting, c.cpu);
    EXPECT_EQ(choice.path, c.want);
    EXPECT_EQ(choice.outcome, c.outcome);
    EXPECT_TRUE(host_slice::sieve_path_runs(choice.path, c.cpu));
  }
}

}  // namespace
}  // namespace trifex
