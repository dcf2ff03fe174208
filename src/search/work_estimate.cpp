/*
 * Estimates work by summing a weighted power of two per bit level, then dividing by the exponent.
 */
#include "search/work_estimate.h"

#include <cmath>

namespace trifex {
namespace {

double level_weight(int bit) {
  if (bit <= 62) return 0.01116;
  if (bit <= 64) return 0.017832;
  return 0.016968;
}

}  // namespace

double ghzdays_estimate(uint32_t exponent, int bit_min, int bit_max) {
  if (exponent == 0) return 0.0;
  double sum = 0.0;
  // The level bit_min itself is left out: 70 to 72 adds levels 71 and 72.
  for (int bit = bit_min + 1; bit <= bit_max; ++bit) {
    sum += std::ldexp(1.0, bit - 48) * level_weight(bit);
  }
  return sum * 1680.0 / exponent;
}

}  // namespace trifex
