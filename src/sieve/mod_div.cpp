#include <cstdint>

#include "sieve/host_sieve.h"

namespace trifex {

int mod_div(int a, int m, int c) {
  if (c == 0) return 0;
  if (a == 1) return c;
  if (a <= 0 || m <= 1) return 0;  // outside the contract; no inverse to find

  if (m % a == 1) {
    // m = (m div a)*a + 1, so a*(-(m div a)) = 1 (mod m) without any search.
    // The product is never a multiple of the prime m, so the result lies in 1..m-1.
    return static_cast<int>(m + (-static_cast<int64_t>(c) * (m / a)) % m);
  }

  // Extended Euclid on (m, a), keeping only a's coefficient, reduced into 0..m-1.
  int64_t r0 = m, r1 = a;
  int64_t t0 = 0, t1 = 1;
  while (r1 != 0) {
    const int64_t q = r0 / r1;
    const int64_t r2 = r0 - q * r1;
    int64_t t2 = (t0 - q * t1) % m;
    if (t2 < 0) t2 += m;
    r0 = r1;
    r1 = r2;
    t0 = t1;
    t1 = t2;
  }
  return static_cast<int>((t0 * c) % m);
}

}  // namespace trifex
