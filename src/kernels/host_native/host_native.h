// The host-native factor test behind every kernel id on the host device
// (TRIFEX_HOST_ARITHMETIC=native): the same verdicts as the portable kernels,
// computed the way a CPU computes fastest. The kernel shell gathers the q of
// a block, calls find_divisors and records the factors itself.
#pragma once

#include <cstdint>

namespace trifex::host_native {
// For every i < n: divides[i] = 1 when 2^exponent == 1 (mod q[i]), else 0. q[i] odd, 1 <= q[i] < 2^96
// (q = 1 gives 0). Thread-safe, no allocation.
void find_divisors(uint32_t exponent, const unsigned __int128* q, int n, uint8_t* divides);
}
