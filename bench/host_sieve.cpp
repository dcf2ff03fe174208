// Throughput of the host sieve alone: sieved bits and emitted candidates per
// second for one class of a typical assignment, at two SievePrimes settings.
//
// usage: trifex_bench_host_sieve [seconds per setting, default 2]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kernels/params.h"
#include "sieve/host_sieve.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The first class from k_min on whose q are +-1 mod 8 and not multiples of the
// primes dividing NUM_CLASSES.
uint64_t first_allowed_k(uint32_t exponent, uint64_t k_min) {
  for (uint64_t k = k_min;; ++k) {
    const unsigned __int128 q = 2 * static_cast<unsigned __int128>(k) * exponent + 1;
    const unsigned m8 = static_cast<unsigned>(q % 8);
    if ((m8 == 1 || m8 == 7) && q % 3 != 0 && q % 5 != 0 && q % 7 != 0 &&
        (trifex::NUM_CLASSES % 11 != 0 || q % 11 != 0)) {
      return k;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  constexpr uint32_t exponent = 66362159;
  constexpr uint64_t k_min = 8895066393780ULL;  // bit level 70, a multiple of 420 and 4620
  constexpr int ktab_size = 1048576;
  const uint64_t k_start = first_allowed_k(exponent, k_min - k_min % trifex::NUM_CLASSES);

  const auto setup_start = clock_type::now();
  trifex::host_sieve_setup();
  const double setup_ms = 1000.0 * seconds_since(setup_start);

  std::printf("host sieve: M%u, class %llu of %d near 2^70, ktab_size %d, set-up %.1f ms\n\n", exponent,
              static_cast<unsigned long long>(k_start % trifex::NUM_CLASSES), trifex::NUM_CLASSES, ktab_size,
              setup_ms);
  std::printf("SievePrimes  prepare ms  fills  Mbits/s  Mcand/s  survivors %%\n");

  std::vector<uint32_t> ktab(ktab_size);
  for (int sieve_primes : {25000, 200000}) {
    const auto prepare_start = clock_type::now();
    trifex::host_sieve_prepare_class(exponent, k_start, sieve_primes);
    const double prepare_ms = 1000.0 * seconds_since(prepare_start);

    uint64_t bits = 0;
    uint64_t candidates = 0;
    int fills = 0;
    const auto start = clock_type::now();
    double elapsed = 0;
    do {
      trifex::host_sieve_fill_ktab(ktab_size, ktab.data(), sieve_primes);
      bits += uint64_t{ktab[ktab_size - 1]} + 1;
      candidates += ktab_size;
      ++fills;
      elapsed = seconds_since(start);
    } while (elapsed < seconds);

    std::printf("%11d  %10.2f  %5d  %7.1f  %7.2f  %11.2f\n", sieve_primes, prepare_ms, fills,
                bits / elapsed / 1e6, candidates / elapsed / 1e6, 100.0 * candidates / bits);
  }
  trifex::host_sieve_release();
  return 0;
}
