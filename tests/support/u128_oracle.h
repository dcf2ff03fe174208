// GMP's integers for the tests of the host-native arithmetic, which works in
// 128-bit values. Header-only: it needs GoogleTest, which the benchmarks that
// share the oracle do not link.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "support/oracle.h"

namespace trifex::test {

inline big from_u128(unsigned __int128 x) {
  big r;
  const uint64_t words[2] = {static_cast<uint64_t>(x), static_cast<uint64_t>(x >> 64)};
  mpz_import(r.get(), 2, -1, sizeof(uint64_t), 0, 0, words);
  return r;
}

// Fails the running test when x needs more than 128 bits.
inline unsigned __int128 to_u128(const big& x) {
  uint64_t words[2] = {0, 0};
  EXPECT_LE(mpz_sizeinbase(x.get(), 2), 128u);
  mpz_export(words, nullptr, -1, sizeof(uint64_t), 0, 0, x.get());
  return (static_cast<unsigned __int128>(words[1]) << 64) | words[0];
}

// x mod q, in [0, q).
inline big mod(const big& x, const big& q) {
  big r;
  mpz_mod(r.get(), x.get(), q.get());
  return r;
}

}  // namespace trifex::test
