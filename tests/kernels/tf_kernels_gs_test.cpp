// The device-sieve factor kernels on a bit array the test fills itself: every
// candidate whose bit is set is tested, no other, in every block and every
// collection round, and the known divisors among them (prime factors and
// products of two) are reported exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/kernel_table.h"
#include "kernels/class_pipeline.h"
#include "kernels/exponent_preprocess.h"
#include "kernels/params.h"
#include "kernels/result_buffer.h"
#include "kernels/factor_kernels.h"
#include "platform/device.h"
#include "platform/device_buffers.h"
#include "support/barrett_test_support.h"
#include "support/kernel_launch_support.h"
#include "support/oracle.h"
#include "support/u128_oracle.h"

namespace trifex::test {
namespace {

using kernel_cases::known_divisor;

struct gs_kernel {
  int id;
  int min_bit_min;  // lowest stage start the kernel serves
  int bit_max;
};

void PrintTo(const gs_kernel& k, std::ostream* os) { *os << kernel_name(k.id); }

const gs_kernel kGsKernels[] = {
    {KERNEL_75BIT_MUL32_GS, 0, 75},      {KERNEL_95BIT_MUL32_GS, 0, 95},
    {KERNEL_BARRETT76_MUL32_GS, 64, 76}, {KERNEL_BARRETT77_MUL32_GS, 64, 77},
    {KERNEL_BARRETT79_MUL32_GS, 64, 79}, {KERNEL_BARRETT87_MUL32_GS, 65, 87},
    {KERNEL_BARRETT88_MUL32_GS, 65, 88}, {KERNEL_BARRETT92_MUL32_GS, 65, 92},
};

// One launch: blocks of bits_to_process bits over `bits`, bit j standing for
// k_base + j * NUM_CLASSES.
struct bit_grid {
  uint32_t exponent;
  int bit_min;
  uint64_t k_base;
  uint32_t bits_to_process;
  std::vector<uint32_t> words;

  bool bit(uint32_t j) const { return (words[j / 32] >> (j % 32)) & 1u; }
  void set(uint32_t j, bool on) {
    if (on) {
      words[j / 32] |= 1u << (j % 32);
    } else {
      words[j / 32] &= ~(1u << (j % 32));
    }
  }
};

// `blocks` blocks with about `percent` % of the bits set at random, and the
// divisor's bit set: bit `place` of the array, or as far up as the
// divisor's k allows.
bit_grid plan(const known_divisor& d, int bit_min, uint32_t bits_to_process, uint32_t blocks, uint32_t place,
              int percent, std::mt19937_64& rng) {
  const uint32_t bits = bits_to_process * blocks;
  const uint64_t k = kernel_cases::to_u64(d.k);
  const uint64_t j = std::min<uint64_t>(place, k / NUM_CLASSES);
  bit_grid g{d.exponent, bit_min, k - j * NUM_CLASSES, bits_to_process, std::vector<uint32_t>(bits / 32)};
  std::uniform_int_distribution<int> pct(0, 99);
  for (uint32_t b = 0; b < bits; ++b) g.set(b, pct(rng) < percent);
  g.set(static_cast<uint32_t>(j), true);
  return g;
}

uint32_t index_of(const bit_grid& g, const known_divisor& d) {
  return static_cast<uint32_t>((kernel_cases::to_u64(d.k) - g.k_base) / NUM_CLASSES);
}

// What GMP finds among the set bits' candidates.
std::multiset<std::string> divisors_among_set_bits(const bit_grid& g) {
  std::multiset<std::string> out;
  const uint32_t bits = static_cast<uint32_t>(g.words.size() * 32);
  for (uint32_t j = 0; j < bits; ++j) {
    if (!g.bit(j)) continue;
    const big k = kernel_cases::plus(big(g.k_base), big(uint64_t{j} * NUM_CLASSES));
    const big q = kernel_cases::candidate_of(g.exponent, k);
    if (pow2_mod(g.exponent, q) == big(uint64_t{1})) out.insert(q.str());
  }
  return out;
}

struct gs_result {
  uint32_t count = 0;
  std::multiset<std::string> stored;
};

// The kernel over the grid, with the dynamic shared memory the pipeline gives
// its blocks: one collection round, whatever the sieve depth.
gs_result run(const gs_kernel& kernel, const bit_grid& g) {
  device_array<uint32_t> bits(g.words.size());
  bits.upload(g.words);
  device_array<uint32_t> res(RESULT_BUFFER_WORDS);
  EXPECT_EQ(device::set_bytes(res.get(), 0, res.bytes()), device::success);
  factor_kernel_args args;
  args.exponent = g.exponent;
  args.k_base = g.k_base;
  compute_b_preinit(g.exponent, g.bit_min, 32, &args.shiftcount, args.b_preinit);
  args.res = res.get();
  args.bit_max64 = g.bit_min - 63;
  args.bit_array = bits.get();
  args.bits_to_process = g.bits_to_process;
  device::launch_config config;
  config.grid.x = static_cast<unsigned>(g.words.size() * 32 / g.bits_to_process);
  config.block.x = THREADS_PER_BLOCK;
  config.shared_bytes = gs_launch_shared_bytes(static_cast<int>(g.bits_to_process));
  kernel_info_for(kernel.id).launch(config, args);
  EXPECT_EQ(device::synchronize(), device::success);
  EXPECT_EQ(device::get_last_error(), device::success);
  const std::vector<uint32_t> words = res.download();
  gs_result out;
  out.count = words[0];
  for (uint32_t i = 0; i < std::min<uint32_t>(out.count, MAX_FACTORS_PER_CLASS); ++i) {
    const int96 q = decode_factor(words.data(), static_cast<int>(i), false);
    out.stored.insert(from_int96(q).str());
  }
  return out;
}

class GsKernel : public ::testing::TestWithParam<gs_kernel> {};

TEST_P(GsKernel, ReportsTheDivisorsAmongTheSetBitsAndNothingElse) {
  const gs_kernel& kernel = GetParam();
  const kernel_launch::kernel_under_test range{kernel_name(kernel.id), kernel.bit_max, kernel.id, nullptr};
  const std::vector<known_divisor> divisors =
      kernel_launch::divisors_in_range(range, std::max(kernel.min_bit_min, 20), true);
  ASSERT_GE(divisors.size(), 3u);
  std::mt19937_64 rng(static_cast<uint64_t>(kernel.id));
  struct placement {
    std::size_t divisor;       // 0, 1, 2: the smallest, a middle, the largest divisor
    uint32_t bits_to_process;  // 8 Ki or 16 Ki bits
    uint32_t blocks;
    uint32_t place;            // the divisor's bit
    int percent;               // bits set
  };
  // Dense arrays hold more survivors than one collection round takes, so a
  // divisor late in a block comes in a later round; the sparse one has most
  // words empty. The divisors sit on the last bit of the array, the first of
  // a later block, and the first of all (as far as their k allow).
  const placement cases[] = {
      {2, 8192, 2, 2 * 8192 - 1, 45},
      {1, 16384, 2, 16384, 30},
      {0, 8192, 3, 0, 3},
  };
  for (const placement& c : cases) {
    const known_divisor& d = divisors[(divisors.size() - 1) * c.divisor / 2];
    const int bit_min = std::clamp(kernel_cases::bit_length(d.q) - 1, kernel.min_bit_min, kernel.bit_max - 1);
    bit_grid g = plan(d, bit_min, c.bits_to_process, c.blocks, c.place, c.percent, rng);
    std::multiset<std::string> expected = divisors_among_set_bits(g);
    ASSERT_EQ(expected.count(d.q.str()), 1u) << d.q.str();
    gs_result r = run(kernel, g);
    EXPECT_EQ(r.count, expected.size()) << d.q.str();
    EXPECT_EQ(r.stored, expected) << d.q.str();

    // The same array without the divisor's bit: its candidate is not tested.
    g.set(index_of(g, d), false);
    expected.erase(d.q.str());
    r = run(kernel, g);
    EXPECT_EQ(r.count, expected.size()) << d.q.str();
    EXPECT_EQ(r.stored, expected) << d.q.str();
  }
}

// k past 2^64 in the last blocks of a launch (k_base below it, the offsets
// carrying k over): the kernels form q modulo 2^96, and so does every shell.
// With p = 2^31, k = 2^64 + 1 gives q = 2^96 + 2^32 + 1, that is 2^32 + 1
// modulo 2^96, which divides 2^64 - 1 and so 2^p - 1: it is found in the
// block where the q wrap, as is any other wrapped q that divides.
TEST(GsKernelWrap, KPastTwoToTheSixtyFourGivesQModuloTwoToTheNinetySix) {
  const uint32_t exponent = 2147483648u;
  const uint32_t bits_to_process = 8192;
  const uint32_t blocks = 3;
  const uint32_t place = 2 * bits_to_process + 100;  // in the last block
  const uint64_t k_base = ~uint64_t{0} - static_cast<uint64_t>(place) * NUM_CLASSES + 2;  // k(place) = 2^64 + 1
  bit_grid g{exponent, 32, k_base, bits_to_process, std::vector<uint32_t>(bits_to_process * blocks / 32)};
  std::mt19937_64 rng(96);
  for (uint32_t b = 0; b < bits_to_process * blocks; ++b) g.set(b, rng() % 100 < 20);
  g.set(place, true);
  std::multiset<std::string> expected;
  const big wrap = kernel_cases::power_of_two(96);
  for (uint32_t j = 0; j < bits_to_process * blocks; ++j) {
    if (!g.bit(j)) continue;
    const big k = kernel_cases::plus(big(g.k_base), big(uint64_t{j} * NUM_CLASSES));
    const big q = mod(kernel_cases::candidate_of(exponent, k), wrap);
    if (mpz_cmp_ui(q.get(), 1) > 0 && pow2_mod(exponent, q) == big(uint64_t{1})) expected.insert(q.str());
  }
  big divisor = kernel_cases::power_of_two(32);
  mpz_add_ui(divisor.get(), divisor.get(), 1);
  ASSERT_EQ(expected.count(divisor.str()), 1u);
  const gs_kernel kernel{KERNEL_75BIT_MUL32_GS, 0, 75};
  const gs_result r = run(kernel, g);
  EXPECT_EQ(r.count, expected.size());
  EXPECT_EQ(r.stored, expected);
}

INSTANTIATE_TEST_SUITE_P(AllDeviceSieveKernels, GsKernel, ::testing::ValuesIn(kGsKernels),
                         [](const ::testing::TestParamInfo<gs_kernel>& info) {
                           return std::string(kernel_name(info.param.id));
                         });

}  // namespace
}  // namespace trifex::test
