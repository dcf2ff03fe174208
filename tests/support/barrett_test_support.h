// Candidates for the factor-kernel tests, computed with GMP: known divisors
// of Mersenne numbers from tests/data/mersenne-factors/, candidates at chosen
// places of a bit level, and one host-sieve kernel launch on the host device
// with its decoded result buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernels/wide_int.h"
#include "platform/device.h"
#include "support/oracle.h"

// Names are kept in a namespace of their own so that other kernel-test helpers
// can grow next to these without clashes.
namespace trifex::test::kernel_cases {

// q = 2 * k * exponent + 1 divides 2^exponent - 1.
struct known_divisor {
  uint32_t exponent;
  big k;
  big q;
};

// Every line "p k q b" of tests/data/mersenne-factors/<family>.txt.
std::vector<known_divisor> load_known_factors(const std::string& family);

// All products of two factors of the same exponent (factors grouped by
// exponent, as in the files) with q < limit.
std::vector<known_divisor> pair_products(const std::vector<known_divisor>& factors, const big& limit);

big power_of_two(int e);
big plus(const big& a, const big& b);
big minus(const big& a, const big& b);
bool less(const big& a, const big& b);
int bit_length(const big& x);

// q = 2 * k * p + 1 for any k.
big candidate_of(uint32_t p, const big& k);
// The smallest k >= 0 with 2kp + 1 >= q, and the largest k with 2kp + 1 < q
// (negative when there is none).
big first_k_from(uint32_t p, const big& q);
big last_k_below(uint32_t p, const big& q);
// Uniform enough in [lo, hi] (lo <= hi) for test sampling.
big random_between(std::mt19937_64& rng, const big& lo, const big& hi);
// A random candidate 2kp + 1 of exactly `bits` bits (2^(bits-1) > 2p).
big random_candidate_with_bits(uint32_t p, int bits, std::mt19937_64& rng);

uint64_t to_u64(const big& x);

// One grid of threads_per_grid threads (a multiple of 256) of a host-sieve
// kernel over k_tab, on the host device. The launcher queues the kernel on
// the given configuration with the device copies of k_tab and the result
// buffer.
using host_sieve_launcher = std::function<void(const device::launch_config&, const uint32_t* d_ktab, uint32_t* d_res)>;

struct launch_result {
  uint32_t count = 0;         // word 0: every factor found
  std::vector<int96> stored;  // the min(count, 10) recorded factors
};

// Runs the grids on streams of their own (one per launcher, all at once) and
// one shared, cleared result buffer; k_tabs[i] belongs to launchers[i].
launch_result run_host_sieve_grids(const std::vector<host_sieve_launcher>& launchers,
                                   const std::vector<std::vector<uint32_t>>& k_tabs);

}  // namespace trifex::test::kernel_cases
