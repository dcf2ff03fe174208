// How a long assignment is cut into stages.
#pragma once

#include <cstdint>

namespace trifex {

// Upper bit level of the first stage: the whole assignment unless staging is
// on and its k span exceeds STAGE_K_SPAN; then the widest first stage whose
// span fits, but at least one bit level. Every later stage is one level.
int first_stage_bit_max(uint32_t exponent, int bit_min, int bit_max_assignment, int stages);

}  // namespace trifex
