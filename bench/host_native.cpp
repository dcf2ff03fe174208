// Throughput of the host-native factor test per arithmetic path and bit
// level on one thread, against GMP's mpz_powm on the same candidates.
//
// Candidates are consecutive q = 2kp + 1 of one class of M66362159 (k in
// steps of 420) from 2^bit upward, handed over 256 at a time as the kernel
// shells do; a row names the bit range they span. Each round runs every path (and mpz_powm) in turn over the
// candidates, again and again for at least 0.25 s of the thread's CPU time;
// a path's rate is its best round. Alternating the paths within each round
// spreads other load on a shared machine over all of them, and the best of
// several rounds is the one least slowed down.
//
// usage: trifex_bench_host_native [candidates per level, default 65536] [rounds, default 5]
#include <gmp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "kernels/host_native/host_native.h"
#include "kernels/host_native/paths.h"

namespace {

using u128 = unsigned __int128;
using trifex::host_native::arithmetic_path;

constexpr uint32_t kExponent = 66362159;
constexpr int kBatch = 256;
constexpr double kRoundSeconds = 0.25;
constexpr int kLevels[] = {40, 62, 63, 64, 70, 74, 75, 76, 77, 80, 87, 90, 94, 95};

// CPU time of this thread: on a shared machine, time the thread spent
// descheduled would otherwise count against whichever side it fell on.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<u128> candidates_from(int bits, std::size_t count) {
  const u128 step = u128{2} * kExponent * 420;
  u128 q = ((u128{1} << bits) / step + 1) * step + 1;
  std::vector<u128> out(count);
  for (u128& v : out) {
    v = q;
    q += step;
  }
  return out;
}

// Candidates per second of find_divisors over qs on `path` in one round.
double path_rate(arithmetic_path path, const std::vector<u128>& qs, int& found) {
  std::vector<uint8_t> divides(kBatch);
  std::size_t tested = 0;
  const double start = thread_seconds();
  double elapsed = 0;
  do {
    found = 0;
    for (std::size_t i = 0; i < qs.size(); i += kBatch) {
      const int n = qs.size() - i < kBatch ? static_cast<int>(qs.size() - i) : kBatch;
      trifex::host_native::find_divisors_on(path, kExponent, qs.data() + i, n, divides.data());
      for (int j = 0; j < n; ++j) found += divides[static_cast<std::size_t>(j)];
    }
    tested += qs.size();
    elapsed = thread_seconds() - start;
  } while (elapsed < kRoundSeconds);
  return static_cast<double>(tested) / elapsed;
}

double powm_rate(const std::vector<u128>& qs, int& found) {
  mpz_t r, two, e, q;
  mpz_inits(r, two, e, q, nullptr);
  mpz_set_ui(two, 2);
  mpz_set_ui(e, kExponent);
  std::size_t tested = 0;
  const double start = thread_seconds();
  double elapsed = 0;
  do {
    found = 0;
    for (const u128 v : qs) {
      const uint64_t words[2] = {static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)};
      mpz_import(q, 2, -1, sizeof(uint64_t), 0, 0, words);
      mpz_powm(r, two, e, q);
      found += mpz_cmp_ui(r, 1) == 0;
      ++tested;
      // Check the clock now and then: one pass may take seconds.
      if ((tested & 1023) == 0 && thread_seconds() - start >= kRoundSeconds) break;
    }
    elapsed = thread_seconds() - start;
  } while (elapsed < kRoundSeconds);
  mpz_clears(r, two, e, q, nullptr);
  return static_cast<double>(tested) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 && std::atol(argv[1]) > 0 ? static_cast<std::size_t>(std::atol(argv[1])) : 65536;
  const int rounds = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 5;
  std::vector<arithmetic_path> paths = {arithmetic_path::scalar};
  if (trifex::host_native::cpu_has_avx2()) paths.push_back(arithmetic_path::avx2);
  if (trifex::host_native::cpu_has_avx512_ifma()) paths.push_back(arithmetic_path::avx512);

  std::printf("M%u, %zu candidates per level, one thread, best of %d rounds of >= %.2f s per path;\n", kExponent, count,
              rounds, kRoundSeconds);
  std::printf("M candidates/s (ratio to mpz_powm)\n");
  std::printf("%-7s %10s", "bits", "mpz_powm");
  for (arithmetic_path p : paths) std::printf("  %38s", trifex::host_native::path_name(p));
  std::printf("\n");
  for (int bits : kLevels) {
    const std::vector<u128> qs = candidates_from(bits, count);
    double gmp = 0;
    std::vector<double> best(paths.size(), 0.0);
    std::vector<int> found(paths.size(), 0);
    int gmp_found = 0;
    for (int r = 0; r < rounds; ++r) {
      const double g = powm_rate(qs, gmp_found);
      if (g > gmp) gmp = g;
      for (std::size_t i = 0; i < paths.size(); ++i) {
        const double rate = path_rate(paths[i], qs, found[i]);
        if (rate > best[i]) best[i] = rate;
      }
    }
    // The candidates of the lowest levels reach far above 2^(bits+1): the
    // row names the range they span.
    int top = bits + 1;
    while (top < 128 && (qs.back() >> top) != 0) ++top;
    std::printf("%d-%d %10.2f", bits, top, gmp / 1e6);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::printf("  %30.2f (%5.1f)", best[i] / 1e6, best[i] / gmp);
      // Every path must find the same divisors among the same candidates.
      if (found[i] != found[0]) std::printf(" [found %d, not %d]", found[i], found[0]);
    }
    std::printf("\n");
  }
  return 0;
}
