// GMP's mpz_powm over candidate offsets of a class, on one or many threads:
// the yardstick the end-to-end benchmarks measure the pipelines against.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "kernels/params.h"

namespace trifex::bench {

// mpz_powm(2, exponent, q) for the q of the offsets; returns how many gave 1.
inline unsigned long count_powm_ones(uint32_t exponent, uint64_t k_base, const uint32_t* offsets, int count) {
  mpz_t q, r, two, e;
  mpz_inits(q, r, two, e, nullptr);
  mpz_set_ui(two, 2);
  mpz_set_ui(e, exponent);
  unsigned long ones = 0;
  for (int i = 0; i < count; ++i) {
    const unsigned __int128 k = k_base + static_cast<unsigned __int128>(offsets[i]) * NUM_CLASSES;
    const unsigned __int128 qv = 2 * k * exponent + 1;
    const uint64_t words[2] = {static_cast<uint64_t>(qv), static_cast<uint64_t>(qv >> 64)};
    mpz_import(q, 2, -1, sizeof(uint64_t), 0, 0, words);
    mpz_powm(r, two, e, q);
    ones += mpz_cmp_ui(r, 1) == 0;
  }
  mpz_clears(q, r, two, e, nullptr);
  return ones;
}

// Candidates per second (wall clock) of mpz_powm on `threads` threads at
// once, each over all `count` candidates; best of a few rounds, since other
// load only ever slows a round down.
inline double mpz_powm_rate(uint32_t exponent, uint64_t k_base, const uint32_t* offsets, int count, int threads) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<unsigned long> ones(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    const auto t0 = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] { ones[static_cast<size_t>(t)] = count_powm_ones(exponent, k_base, offsets, count); });
    }
    for (std::thread& th : pool) th.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (ones[0] == 12345678) std::printf(" ");  // keeps the work from being optimised away
    best = std::max(best, static_cast<double>(count) * threads / s);
  }
  return best;
}

}  // namespace trifex::bench
