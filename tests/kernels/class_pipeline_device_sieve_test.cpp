// The device-sieve class pipeline: the chunk loop's calls into the sieve, the
// blocks it launches, the statistics and the factors it reports, the shared
// memory its kernels get, and every device-sieve kernel fed by the device
// sieve itself.
#include "kernels/class_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/kernel_table.h"
#include "driver/mystuff.h"
#include "driver/startup.h"
#include "kernels/params.h"
#include "kernels/tf_candidates_gs.cuh"
#include "platform/device.h"
#include "sieve/gpusieve/gpusieve.h"
#include "support/barrett_test_support.h"
#include "support/kernel_launch_support.h"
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
    // The kernels' collection rounds fit every share the table gives, and
    // blocks are launched with one round.
    EXPECT_GE(static_cast<uint32_t>(c.dyn) / 4, gs::round_capacity(static_cast<uint32_t>(c.processing_size)))
        << c.gpu_sieve_primes << " " << c.processing_size;
    EXPECT_EQ(gs_launch_shared_bytes(c.processing_size), gs::round_capacity(static_cast<uint32_t>(c.processing_size)) * 4u)
        << c.processing_size;
  }
}

TEST(DeviceSieveSharedMemory, LaunchesFitEveryDeviceWithoutOptIn) {
  // What a block is launched with does not depend on the sieve depth; with
  // the 512 bytes of static shared memory it stays within 48 KiB.
  const std::pair<int, std::size_t> cases[] = {{8192, 7208}, {16384, 14416}, {24576, 21624}, {32768, 28832}};
  for (const auto& [size, bytes] : cases) {
    EXPECT_EQ(gs_launch_shared_bytes(size), bytes) << size;
    EXPECT_LE(gs::GS_STATIC_SHARED_BYTES + bytes, 49152u) << size;
  }
}

// ---- through the device sieve itself ------------------------------------------

// gpusieve_run, and the survivors it left for the kernel: the k of every set
// bit the chunk's blocks read.
std::set<uint64_t> real_survivors;
uint64_t real_base = 0;

void real_prepare_base(mystuff_t* m, uint64_t k) {
  real_base = k;
  gpusieve_prepare_base(m, k);
}

void real_run(mystuff_t* m, uint64_t n) {
  gpusieve_run(m, n);
  const uint64_t bits = std::min<uint64_t>(n, static_cast<uint64_t>(m->gpu_sieve_size));
  std::vector<uint32_t> words(static_cast<std::size_t>((bits + 31) / 32));
  ASSERT_EQ(device::copy(words.data(), m->d_sieve_bits, words.size() * 4, device::copy_kind::device_to_host),
            device::success);
  for (uint64_t j = 0; j < bits; ++j) {
    if ((words[j / 32] >> (j % 32)) & 1u) real_survivors.insert(real_base + j * NUM_CLASSES);
  }
}

constexpr device_sieve_driver kRealSieve{gpusieve_prepare_exponent, real_prepare_base, real_run};

struct gs_kernel_range {
  int id;
  int min_bit_min;
  int bit_max;
};

void PrintTo(const gs_kernel_range& k, std::ostream* os) { *os << kernel_name(k.id); }

class ThroughTheDeviceSieve : public ::testing::TestWithParam<gs_kernel_range> {
 protected:
  static constexpr int kSieveBits = 65536;
  static constexpr int kBlockBits = 8192;

  void SetUp() override {
    m_.mode = MODE_SELFTEST_FULL;
    m_.verbosity = 0;
    m_.progress_header = "";
    m_.progress_format = "";
    m_.gpu_sieving = 1;
    m_.gpu_sieve_size = kSieveBits;
    m_.gpu_sieve_processing_size = kBlockBits;
    m_.gpu_sieve_primes = GPU_SIEVE_PRIMES_DEFAULT;
    m_.max_shared_memory_per_mp = 65536;
    m_.threads_per_grid = 256;
    create_streams_and_buffers(&m_);
    gpusieve_setup(&m_);
  }
  void TearDown() override {
    gpusieve_release(&m_);
    release_streams_and_buffers(&m_);
  }
  mystuff_t m_;
};

// A prime factor and a product of two factors of the same M(p) per kernel
// (two products where no prime factor is large enough),
// each in a class whose range takes a full chunk and a last one of 100
// candidates, shorter than a block; the divisor sits in the last chunk.
TEST_P(ThroughTheDeviceSieve, KnownFactorsAndCompositeDivisorsAreFound) {
  const gs_kernel_range& kernel = GetParam();
  const kernel_launch::kernel_under_test range{kernel_name(kernel.id), kernel.bit_max, kernel.id, nullptr};
  std::vector<kernel_cases::known_divisor> primes, composites;
  const std::vector<kernel_cases::known_divisor> factors_only = [] {
    std::vector<kernel_cases::known_divisor> all;
    for (const char* f : {"A", "B", "C", "D", "E", "F"}) {
      for (auto& d : kernel_cases::load_known_factors(f)) all.push_back(d);
    }
    return all;
  }();
  std::set<std::string> prime_q;
  for (const auto& d : factors_only) prime_q.insert(d.q.str());
  // Exponents above 10^6: every prime factor (at least 2p + 1) then exceeds
  // the sieve's primes, so every known divisor survives the sieve.
  for (const auto& d : kernel_launch::divisors_in_range(range, std::max(kernel.min_bit_min, 40), true)) {
    if (d.exponent < 1000000) continue;
    (prime_q.count(d.q.str()) ? primes : composites).push_back(d);
  }
  // No known prime factor reaches 2^65: the kernels from there take two
  // composite divisors.
  ASSERT_GE(composites.size(), 2u);
  const std::vector<kernel_cases::known_divisor> chosen =
      primes.empty() ? std::vector<kernel_cases::known_divisor>{composites[composites.size() / 3],
                                                                composites[composites.size() * 2 / 3]}
                     : std::vector<kernel_cases::known_divisor>{primes[primes.size() / 2],
                                                                composites[composites.size() / 2]};
  for (const kernel_cases::known_divisor& d : chosen) {
    real_survivors.clear();
    const uint64_t k = kernel_cases::to_u64(d.k);
    const uint64_t before = std::min<uint64_t>(kSieveBits + 50, k / NUM_CLASSES);
    const uint64_t k_start = k - before * NUM_CLASSES;
    const uint64_t k_max = k_start + (kSieveBits + 99) * NUM_CLASSES;
    m_.exponent = d.exponent;
    m_.bit_min = std::clamp(kernel_cases::bit_length(d.q) - 1, kernel.min_bit_min, kernel.bit_max - 1);
    m_.bit_max_stage = m_.bit_min + 1;
    m_.kernel_name = kernel_name(kernel.id);
    ::testing::internal::CaptureStdout();
    const int found = process_class_gs(k_start, k_max, &m_, kernel.id, kRealSieve);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_.grid_count, kSieveBits / kBlockBits + 1) << d.q.str();
    ASSERT_EQ(real_survivors.count(k), 1u) << d.q.str();
    std::multiset<std::string> expected;
    for (uint64_t s : real_survivors) {
      const big q = candidate(d.exponent, s);
      if (pow2_mod(d.exponent, q) == big(uint64_t{1})) expected.insert(q.str());
    }
    EXPECT_EQ(found, static_cast<int>(expected.size())) << d.q.str();
    for (const std::string& q : expected) {
      EXPECT_NE(screen.find(" has a factor: " + q + "\n"), std::string::npos) << q << "\n" << screen;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllDeviceSieveKernels, ThroughTheDeviceSieve,
                         ::testing::Values(gs_kernel_range{KERNEL_75BIT_MUL32_GS, 0, 75},
                                           gs_kernel_range{KERNEL_95BIT_MUL32_GS, 0, 95},
                                           gs_kernel_range{KERNEL_BARRETT76_MUL32_GS, 64, 76},
                                           gs_kernel_range{KERNEL_BARRETT77_MUL32_GS, 64, 77},
                                           gs_kernel_range{KERNEL_BARRETT79_MUL32_GS, 64, 79},
                                           gs_kernel_range{KERNEL_BARRETT87_MUL32_GS, 65, 87},
                                           gs_kernel_range{KERNEL_BARRETT88_MUL32_GS, 65, 88},
                                           gs_kernel_range{KERNEL_BARRETT92_MUL32_GS, 65, 92}),
                         [](const ::testing::TestParamInfo<gs_kernel_range>& info) {
                           return std::string(kernel_name(info.param.id));
                         });

}  // namespace
}  // namespace trifex::test
