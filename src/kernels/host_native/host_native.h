// The factor test of the host device in the CPU's own arithmetic: 64-bit
// words and SIMD lanes instead of the 32-bit limbs a GPU kernel uses. The
// kernel shells call it on the host device; the verdicts are those of the
// portable kernels, candidate for candidate.
#pragma once

#include <cstdint>

namespace trifex::host_native {

// For every i < n: divides[i] = 1 when 2^exponent == 1 (mod q[i]), else 0. q[i] odd, 1 <= q[i] < 2^96
// (q = 1 gives 0). Thread-safe, no allocation. n is at most a few thousand (a block of 256 threads).
void find_divisors(uint32_t exponent, const unsigned __int128* q, int n, uint8_t* divides);
const char* arithmetic_name();  // which path runs, for the device info line

}  // namespace trifex::host_native
