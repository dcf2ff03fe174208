// Host side of the result buffer: word 0 counts every factor the kernels
// found since it was cleared; words 1+3i..3+3i hold factor i (i < 10), most
// significant word first, in 24-bit parts for trifex_71 and 32-bit parts for
// every other kernel.
#pragma once

#include <cstdint>

#include "kernels/wide_int.h"

namespace trifex {

// Factor i of the buffer as a 96-bit value (word 0 least significant).
int96 decode_factor(const uint32_t* res, int index, bool words24);

}  // namespace trifex
