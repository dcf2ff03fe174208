// The work estimate of a bit range in GHz-days.
#pragma once

#include <cstdint>

namespace trifex {

// Sum over the bit levels b = bit_min+1 .. bit_max of 2^(b-48) * w(b), times
// 1680 / p, with the per-level weight w(b) of the kernels that serve it. An
// empty range (bit_max <= bit_min) gives 0.
double ghzdays_estimate(uint32_t exponent, int bit_min, int bit_max);

}  // namespace trifex
