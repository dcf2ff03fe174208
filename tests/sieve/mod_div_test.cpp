#include <gtest/gtest.h>

#include <cstdint>

#include "sieve/host_sieve.h"

namespace trifex {
namespace {

// The x in 0..m-1 with a*x = c (mod m), by trying them all.
int brute_force_div(int a, int m, int c) {
  for (int64_t x = 0; x < m; ++x) {
    if ((static_cast<int64_t>(a) * x) % m == c) return static_cast<int>(x);
  }
  return -1;
}

struct mod_div_case {
  int a, m, c;
};

class ModDiv : public ::testing::TestWithParam<mod_div_case> {};

TEST_P(ModDiv, MatchesBruteForce) {
  const mod_div_case t = GetParam();
  const int x = mod_div(t.a, t.m, t.c);
  EXPECT_EQ(x, brute_force_div(t.a, t.m, t.c)) << "a=" << t.a << " m=" << t.m << " c=" << t.c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModDiv,
    ::testing::Values(mod_div_case{5, 11, 0},              // c = 0
                      mod_div_case{1, 11, 7},              // a = 1
                      mod_div_case{1, 2750479, 2750478},   //
                      mod_div_case{2, 3, 1},               // m mod a = 1, smallest prime
                      mod_div_case{10, 11, 3},             // m mod a = 1
                      mod_div_case{2750478, 2750479, 1},   // a = m - 1: m mod a = 1
                      mod_div_case{2750478, 2750479, 2750478},
                      mod_div_case{1375239, 2750479, 5},   // m mod a = 1 with m div a = 2
                      mod_div_case{4, 13, 12},             // m mod a = 1 with m div a = 3
                      mod_div_case{3, 11, 10},             // general Euclid path
                      mod_div_case{1000, 1009, 1},         //
                      mod_div_case{123456, 287117, 287116},
                      mod_div_case{2750477, 2750479, 1234567},
                      mod_div_case{65536, 2750479, 2750478},
                      mod_div_case{840, 199999, 199998}));

// Every a and c for a few small primes: the recursion's sign handling shows up
// in small moduli first.
TEST(ModDivSmallPrimes, EveryArgument) {
  for (int m : {3, 5, 7, 11, 13, 97}) {
    for (int a = 1; a < m; ++a) {
      for (int c = 0; c < m; ++c) {
        ASSERT_EQ(mod_div(a, m, c), brute_force_div(a, m, c)) << "a=" << a << " m=" << m << " c=" << c;
      }
    }
  }
}

}  // namespace
}  // namespace trifex
