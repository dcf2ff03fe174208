#include "search/class_filter.h"

#include "kernels/params.h"

namespace trifex {
namespace {

// q = 2*p*k + 1 is divisible by the odd prime m exactly when 2*p*k = m - 1 (mod m).
bool divisible_by(uint32_t p, uint64_t k, uint32_t m) {
  return (2 * (p % m) * (k % m)) % m == m - 1;
}

}  // namespace

int class_allowed(uint32_t exponent, uint64_t k_min, int class_index) {
  const uint64_t k = k_min + static_cast<uint64_t>(class_index);
  // Only the low three bits of the product matter, so wrapping is harmless.
  const uint64_t twice_pk_mod8 = (2 * static_cast<uint64_t>(exponent) * k) % 8;
  if (twice_pk_mod8 != 0 && twice_pk_mod8 != 6) return 0;
  if (divisible_by(exponent, k, 3) || divisible_by(exponent, k, 5) ||
      divisible_by(exponent, k, 7)) {
    return 0;
  }
#ifdef MORE_CLASSES
  if (divisible_by(exponent, k, 11)) return 0;
#endif
  return 1;
}

}  // namespace trifex
