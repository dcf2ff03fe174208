// One stage of an assignment: exponent and bit range come from mystuff.
#pragma once

#include <cstdint>

#include "driver/mystuff.h"

namespace trifex {

// Walks the classes of the stage with the given kernel (0 = automatic
// choice). Returns the number of factors found (mode 0), the self-test
// verdict 0/1/2 (modes 1 and 2, where only the class of k_hint is processed
// in a narrow window around k_hint), -1 for an invalid mode,
// RET_FATAL_ERROR or RET_QUIT_REQUESTED.
int tf(mystuff_t* mystuff, int class_hint, uint64_t k_hint, int kernel);

// The k window of a self-test around k_hint, applied to [k_min, k_max].
void narrow_to_selftest_window(uint64_t k_hint, uint64_t window, int selftest_offset, uint64_t* k_min,
                               uint64_t* k_max);

}  // namespace trifex
