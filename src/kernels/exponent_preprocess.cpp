/*
 * Finds how many leading exponent bits to take, then writes two to that power as six words, which
 * the wrappers repack as int144 or int192.
 */
#include "kernels/exponent_preprocess.h"

namespace trifex {

exponent_preprocess preprocess_exponent(uint32_t exponent, int bit_min) {
  // s starts at n - 1 with n the smallest number such that 2^n >= exponent.
  int n = 0;
  while (n < 32 && (uint64_t{1} << n) < exponent) ++n;
  int s = n - 1;
  int ln2b = 1;
  // Each pass takes one more exponent bit: 1000003 with bit_min 64 gives 1, 3, 7, 15, 30, 61, 122,
  // ending at s = 13.
  while (ln2b < 20 || ln2b < bit_min) {
    --s;
    ln2b = 2 * ln2b + static_cast<int>((exponent >> s) & 1u);
  }
  return exponent_preprocess{s, ln2b};
}

void compute_b_preinit(uint32_t exponent, int bit_min, int word_width, int* shiftcount,
                       uint32_t b_preinit[6]) {
  const exponent_preprocess pre = preprocess_exponent(exponent, bit_min);
  *shiftcount = pre.shiftcount;
  for (int i = 0; i < 6; ++i) b_preinit[i] = 0;
  // From bit_min 20 up, ln2b stays below 2 * bit_min, so six 24-bit words suffice through bit_min
  // 72; ln2b 122 sets bit 2 of word 5.
  b_preinit[pre.ln2b / word_width] = 1u << (pre.ln2b % word_width);
}

int144 compute_b_preinit24(uint32_t exponent, int bit_min, int* shiftcount) {
  uint32_t w[6];
  compute_b_preinit(exponent, bit_min, 24, shiftcount, w);
  return int144{w[0], w[1], w[2], w[3], w[4], w[5]};
}

int192 compute_b_preinit32(uint32_t exponent, int bit_min, int* shiftcount) {
  uint32_t w[6];
  compute_b_preinit(exponent, bit_min, 32, shiftcount, w);
  return int192{w[0], w[1], w[2], w[3], w[4], w[5]};
}

}  // namespace trifex
