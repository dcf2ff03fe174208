/*
 * Decides where the first stage of an assignment ends, by lowering its upper bit level until the
 * span of k is small enough.
 */
#include "driver/stage_split.h"

#include "kernels/params.h"
#include "search/bit_levels.h"

namespace trifex {

int first_stage_bit_max(uint32_t exponent, int bit_min, int bit_max_assignment, int stages) {
  int bit_max_stage = bit_max_assignment;
  const uint64_t k_low = k_at_bit_level(exponent, bit_min);
  if (stages == 1 && k_at_bit_level(exponent, bit_max_assignment) - k_low > STAGE_K_SPAN) {
    // From 70 to 74 it can try 74, 73 and 72, but stops at 71 whatever the span.
    while (bit_max_stage > bit_min + 1 && k_at_bit_level(exponent, bit_max_stage) - k_low > STAGE_K_SPAN) {
      --bit_max_stage;
    }
  }
  return bit_max_stage;
}

}  // namespace trifex
