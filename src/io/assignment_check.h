// Whether an assignment lies within what the kernels can do.
#pragma once

#include <cstdint>

namespace trifex {

// Returns 1 when M(exponent) can be trial factored from 2^bit_min to
// 2^bit_max, 0 otherwise. From verbosity 1 on a rejection is explained by
// one warning (the first test that fails) and an "Ignoring TF" line.
int check_assignment(uint32_t exponent, int bit_min, int bit_max, int verbosity);

}  // namespace trifex
