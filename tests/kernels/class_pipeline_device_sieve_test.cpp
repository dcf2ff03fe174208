// The device-sieve class pipeline: the chunk loop's calls into the sieve, the
// blocks it launches, the statistics and the factors it reports, and the
// shared memory its kernels get.
#include "kernels/class_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "driver/kernel_table.h"
#include "driver/mystuff.h"
#include "driver/startup.h"
#include "kernels/params.h"
#include "platform/device.h"
#include "support/oracle.h"

namespace trifex::test {
namespace {

// A stand-in for the device sieve: trial division by the primes below 1000
// that do not divide NUM_CLASSES, on the host, copied into d_sieve_bits; it
// logs every call. Plain functions, as the pipeline takes them.
struct fake_sieve_state {
  int exponent_calls = 0;
  uint64_t base = 0;
  std::vector<uint64_t> bases;
  std::vector<uint64_t> runs;
  // Every bit the kernels were given, as the k it stands for.
  std::set<uint64_t> survivors;
};
fake_sieve_state fake;

const std::vector<uint32_t>& small_primes() {
  static const std::vector<uint32_t> primes = [] {
    std::vector<uint32_t> out;
    for (uint32_t n = 2; n < 1000; ++n) {
      bool prime = true;
      for (uint32_t d = 2; d * d <= n; ++d) prime = prime && n % d != 0;
      if (prime && NUM_CLASSES % n != 0) out.push_back(n);
    }
    return out;
  }();
  return primes;
}

void fake_prepare_exponent(mystuff_t*) { ++fake.exponent_calls; }

void fake_prepare_base(mystuff_t*, uint64_t k) {
  fake.base = k;
  fake.bases.push_back(k);
}

void fake_run(mystuff_t* m, uint64_t n) {
  fake.runs.push_back(n);
  const uint64_t bits = std::min<uint64_t>(n, static_cast<uint64_t>(m->gpu_sieve_size));
  std::vector<uint32_t> words(static_cast<std::size_t>(m->gpu_sieve_size) / 32, 0u);
  for (uint64_t j = 0; j < bits; ++j) {
    const uint64_t k = fake.base + j * NUM_CLASSES;
    const unsigned __int128 q = static_cast<unsigned __int128>(k) * m->exponent * 2 + 1;
    bool survives = true;
    for (uint32_t p : small_primes()) survives = survives && q % p != 0;
    if (!survives) continue;
    words[j / 32] |= 1u << (j % 32);
    fake.survivors.insert(k);
  }
  ASSERT_EQ(device::copy(m->d_sieve_bits, words.data(), words.size() * 4, device::copy_kind::host_to_device),
            device::success);
}

constexpr device_sieve_driver kFakeSieve{fake_prepare_exponent, fake_prepare_base, fake_run};

class DeviceSievePipeline : public ::testing::Test {
 protected:
  static constexpr int kSieveBits = 16384;
  static constexpr int kBlockBits = 8192;

  void SetUp() override {
    fake = fake_sieve_state{};
    m_.mode = MODE_SELFTEST_FULL;  // screen only, no files
    m_.verbosity = 0;
    m_.progress_header = "";
    m_.progress_format = "";
    m_.gpu_sieving = 1;
    m_.gpu_sieve_size = kSieveBits;
    m_.gpu_sieve_processing_size = kBlockBits;
    m_.gpu_sieve_primes = 82486;
    m_.max_shared_memory_per_mp = 65536;
    m_.threads_per_grid = 256;
    create_streams_and_buffers(&m_);
    void* bits = nullptr;
    ASSERT_EQ(device::malloc_device(&bits, kSieveBits / 8), device::success);
    m_.d_sieve_bits = static_cast<uint32_t*>(bits);
  }
  void TearDown() override {
    device::free_device(m_.d_sieve_bits);
    release_streams_and_buffers(&m_);
  }

  int run_class(uint32_t exponent, int bit_min, uint64_t k_start, uint64_t k_max, int kernel, std::string* screen) {
    m_.exponent = exponent;
    m_.bit_min = bit_min;
    m_.bit_max_stage = bit_min + 1;
    m_.kernel_name = kernel_name(kernel);
    m_.header_countdown = 0;
    ::testing::internal::CaptureStdout();
    const int found = process_class_gs(k_start, k_max, &m_, kernel, kFakeSieve);
    *screen = ::testing::internal::GetCapturedStdout();
    return found;
  }

  // The divisors of M(exponent) among the candidates the fake sieve let through.
  std::multiset<std::string> divisors_among_survivors() const {
    std::multiset<std::string> out;
    for (uint64_t k : fake.survivors) {
      const big q = candidate(m_.exponent, k);
      if (pow2_mod(m_.exponent, q) == big(uint64_t{1})) out.insert(q.str());
    }
    return out;
  }

  mystuff_t m_;
};

// q = 59384537695266703 divides M(60000793).
constexpr uint32_t kExponent = 60000793;
constexpr uint64_t kFactorK = 494864607;
const char* const kFactor = "59384537695266703";

TEST_F(DeviceSievePipeline, ChunksOfTheClassAreSievedAndTestedInTurn) {
  const uint64_t S = kSieveBits;
  const uint64_t B = kBlockBits;
  const uint64_t step = S * NUM_CLASSES;
  struct chunk_case {
    const char* what;
    uint64_t before;      // class candidates below the factor's k
    uint64_t candidates;  // class candidates from k_start to k_max
    std::vector<uint64_t> runs;  // what each sieve run is asked for: the candidates left, widened
                                 // to whole blocks in the last chunk
    int blocks;
  };
  const chunk_case cases[] = {
      // The factor in the second chunk; the last chunk (100 candidates) is
      // shorter than a block and is widened to one.
      {"two chunks and a short one", S + 5000, 2 * S + 100, {2 * S + 100, S + 100, B}, 5},
      {"exactly one chunk", 100, S, {S}, 2},
      {"a single candidate", 0, 1, {B}, 1},
  };
  for (const chunk_case& c : cases) {
    fake = fake_sieve_state{};
    const uint64_t k_start = kFactorK - c.before * NUM_CLASSES;
    const uint64_t k_max = k_start + (c.candidates - 1) * NUM_CLASSES;
    std::string screen;
    const int found = run_class(kExponent, 55, k_start, k_max, KERNEL_75BIT_MUL32_GS, &screen);
    std::vector<uint64_t> bases;
    for (std::size_t i = 0; i < c.runs.size(); ++i) bases.push_back(k_start + i * step);
    EXPECT_EQ(fake.exponent_calls, 1) << c.what;
    EXPECT_EQ(fake.bases, bases) << c.what;
    EXPECT_EQ(fake.runs, c.runs) << c.what;
    EXPECT_EQ(m_.grid_count, c.blocks) << c.what;
    EXPECT_EQ(m_.cpu_wait, -2.0f) << c.what;
    EXPECT_GE(m_.class_time, 1u) << c.what;

    const std::multiset<std::string> expected = divisors_among_survivors();
    EXPECT_EQ(expected.count(kFactor), 1u) << c.what;
    ASSERT_EQ(found, static_cast<int>(expected.size())) << c.what;
    std::string lines = "\n";  // the (empty) progress line
    for (const std::string& q : expected) lines += "M60000793 has a factor: " + q + "\n";
    EXPECT_EQ(screen, "\n" + lines) << c.what;  // after the (empty) header
  }
}

TEST_F(DeviceSievePipeline, ClassStartingBeyondKMaxSievesAndLaunchesNothing) {
  std::string screen;
  const int found = run_class(kExponent, 55, 1000 * NUM_CLASSES + 7, 1000, KERNEL_75BIT_MUL32_GS, &screen);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(fake.exponent_calls, 1);
  EXPECT_EQ(fake.bases, std::vector<uint64_t>{1000 * NUM_CLASSES + 7});
  EXPECT_TRUE(fake.runs.empty());
  EXPECT_EQ(m_.grid_count, 0);
  EXPECT_EQ(m_.cpu_wait, -2.0f);
  EXPECT_EQ(screen, "\n\n");  // the (empty) header and progress line only
}

TEST_F(DeviceSievePipeline, ClassEndingNearTheTopOfSixtyFourBitsEnds) {
  // The next chunk's k would wrap past 2^64 to a small value below k_max.
  const uint64_t k_max = std::numeric_limits<uint64_t>::max() - 5;
  const uint64_t k_start = k_max - 1000 * NUM_CLASSES;
  std::string screen;
  run_class(kExponent, 90, k_start, k_max, KERNEL_95BIT_MUL32_GS, &screen);
  EXPECT_EQ(fake.runs, std::vector<uint64_t>{kBlockBits});
  EXPECT_EQ(m_.grid_count, 1);
}

TEST(DeviceSieveSharedMemory, FollowsTheSurvivorShareOfTheSieveDepth) {
  struct share_case {
    int gpu_sieve_primes;
    int processing_size;
    int share;
    int dyn;
    int required;
  };
  const share_case cases[] = {
      {82486, 16384, 22, 14417, 15441}, {82486, 32768, 22, 28835, 29859}, {54, 32768, 50, 65536, 66560},
      {67894, 8192, 22, 7208, 8232},   {66870, 8192, 24, 7864, 8888},   {21814, 8192, 24, 7864, 8888},
      {21813, 8192, 30, 9830, 10854},   {1846, 8192, 30, 9830, 10854},    {1845, 8192, 38, 12451, 13475},
      {310, 8192, 38, 12451, 13475},    {309, 8192, 50, 16384, 17408},    {53, 8192, 100, 32768, 33792},
      {0, 24576, 100, 98304, 99328},
  };
  for (const share_case& c : cases) {
    EXPECT_EQ(gs_survivor_share(c.gpu_sieve_primes), c.share) << c.gpu_sieve_primes;
    EXPECT_EQ(gs_dynamic_shared_bytes(c.gpu_sieve_primes, c.processing_size), c.dyn)
        << c.gpu_sieve_primes << " " << c.processing_size;
    EXPECT_EQ(gs_shared_mem_required(c.gpu_sieve_primes, c.processing_size), c.required)
        << c.gpu_sieve_primes << " " << c.processing_size;
  }
}

}  // namespace
}  // namespace trifex::test
