// The class filter: which residue classes of k can hold factors at all.
#pragma once

#include <cstdint>

namespace trifex {

// 1 when q = 2*p*k + 1 with k = k_min + class_index can be a factor: q is 1 or
// 7 mod 8 and not divisible by 3, 5, 7 (and 11 in the build with more
// classes). Every k of the class (k_min a multiple of NUM_CLASSES) shares the
// answer, so whole classes are skipped before any sieving.
int class_allowed(uint32_t exponent, uint64_t k_min, int class_index);

}  // namespace trifex
