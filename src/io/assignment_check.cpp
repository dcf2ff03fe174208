#include "io/assignment_check.h"

#include <cmath>
#include <cstdio>

namespace trifex {
namespace {

// Trial division; every composite below 2^32 has a divisor below 65536.
bool is_prime_exponent(uint32_t exponent) {
  if (exponent % 2 == 0) return false;
  for (uint32_t d = 3; d < 65536 && static_cast<uint64_t>(d) * d <= exponent; d += 2) {
    if (exponent % d == 0) return false;
  }
  return true;
}

// The rejection message of the first test the assignment fails, or nullptr.
const char* rejection(uint32_t exponent, int bit_min, int bit_max) {
  if (exponent < 100000) return "WARNING: exponents < 100000 are not supported!\n";
  if (!is_prime_exponent(exponent)) return "WARNING: exponent is not prime!\n";
  if (bit_min < 1) return "WARNING: bit_min < 1 doesn't make sense!\n";
  if (bit_min > 94) return "WARNING: bit_min > 94 is not supported!\n";
  if (bit_min >= bit_max) return "WARNING: bit_min >= bit_max doesn't make sense!\n";
  if (bit_max > 95) return "WARNING: bit_max > 95 is not supported!\n";
  // k < 2^(bit_max - 1) / exponent must stay below 2^63.9. Both ln(2) and
  // the bound are single-precision values, which decides the borderline
  // cases.
  const float ln2 = std::log(2.0f);
  const float bound = 63.9f;
  const double k_max_bits = static_cast<double>(bit_max - 1) - std::log(static_cast<double>(exponent)) / ln2;
  if (k_max_bits > bound) return "WARNING: k_max > 2^63.9 is not supported!\n";
  return nullptr;
}

}  // namespace

int check_assignment(uint32_t exponent, int bit_min, int bit_max, int verbosity) {
  const char* message = rejection(exponent, bit_min, bit_max);
  if (message == nullptr) return 1;
  if (verbosity >= 1) {
    std::fputs(message, stdout);
    std::printf("         Ignoring TF %s%u from 2^%d to 2^%d!\n", "M", exponent, bit_min, bit_max);
  }
  return 0;
}

}  // namespace trifex
