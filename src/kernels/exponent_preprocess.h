// Exponent pre-processing shared by both class pipelines: the leading bits
// of the exponent become a power of two that the kernels reduce once, and the
// remaining shiftcount bits drive the square-and-double loop.
#pragma once

#include <cstdint>

#include "kernels/wide_int.h"

namespace trifex {

struct exponent_preprocess {
  int shiftcount;  // exponent bits left for the square-and-double loop
  int ln2b;        // exponent >> shiftcount: b_preinit = 2^ln2b
};

exponent_preprocess preprocess_exponent(uint32_t exponent, int bit_min);

// b_preinit = 2^(exponent >> shiftcount) in words of word_width (24 or 32)
// bits, least significant first; all six words are written.
void compute_b_preinit(uint32_t exponent, int bit_min, int word_width, int* shiftcount,
                       uint32_t b_preinit[6]);

int144 compute_b_preinit24(uint32_t exponent, int bit_min, int* shiftcount);
int192 compute_b_preinit32(uint32_t exponent, int bit_min, int* shiftcount);

}  // namespace trifex
