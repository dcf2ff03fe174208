// What the tests of the host-native arithmetic ask GMP, once: whether q
// divides 2^p - 1, x 2^-w mod q (the value a Montgomery step must leave),
// and the batches of known factors they all run.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/barrett_test_support.h"
#include "support/oracle.h"
#include "support/u128_oracle.h"

namespace trifex::test {

inline bool gmp_divides(uint32_t exponent, unsigned __int128 q) {
  if (q <= 1) return false;
  big r;
  const big two(2);
  mpz_powm_ui(r.get(), two.get(), exponent, from_u128(q).get());
  return r == big(1);
}

// x * 2^-w mod q (q odd).
inline big times_inverse_power(const big& x, int w, const big& q) {
  big inv;
  EXPECT_NE(mpz_invert(inv.get(), kernel_cases::power_of_two(w).get(), q.get()), 0);
  big out;
  mpz_mul(out.get(), x.get(), inv.get());
  return mod(out, q);
}

// The known factors of the families G, I, B, D and E and the products of two
// of them below 2^96, each with its neighbours q - 2 and q + 2: run(exponent,
// q) once per exponent with all of its q.
template <class Run>
void for_each_known_factor_batch(Run&& run) {
  for (const char* family : {"G", "I", "B", "D", "E"}) {
    std::vector<kernel_cases::known_divisor> all = kernel_cases::load_known_factors(family);
    const std::vector<kernel_cases::known_divisor> products =
        kernel_cases::pair_products(all, kernel_cases::power_of_two(96));
    all.insert(all.end(), products.begin(), products.end());
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.exponent < b.exponent; });
    for (std::size_t first = 0; first < all.size();) {
      std::size_t end = first;
      std::vector<unsigned __int128> q;
      while (end < all.size() && all[end].exponent == all[first].exponent) {
        const unsigned __int128 v = to_u128(all[end].q);
        q.insert(q.end(), {v, v - 2, v + 2});
        ++end;
      }
      run(all[first].exponent, q);
      first = end;
    }
  }
}

}  // namespace trifex::test
