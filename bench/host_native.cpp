// Throughput of the host-native factor test per arithmetic path and bit
// level on one thread, against GMP's mpz_powm on the same candidates.
//
// Candidates are consecutive q = 2kp + 1 of one class of M66362159 (k in
// steps of 420) from 2^bit upward, handed over 256 at a time as the kernel
// shells do. Rates are candidates per second on this one thread, best of a
// few rounds (other load only ever slows a round down), in CPU time of the
// thread.
//
// usage: trifex_bench_host_native [candidates per level, default 262144]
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
constexpr int kRounds = 3;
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

// Seconds of find_divisors over qs on `path`, and how many divide.
double time_path(arithmetic_path path, const std::vector<u128>& qs, int& found) {
  std::vector<uint8_t> divides(kBatch);
  found = 0;
  const double start = thread_seconds();
  for (std::size_t i = 0; i < qs.size(); i += kBatch) {
    const int n = qs.size() - i < kBatch ? static_cast<int>(qs.size() - i) : kBatch;
    trifex::host_native::find_divisors_on(path, kExponent, qs.data() + i, n, divides.data());
    for (int j = 0; j < n; ++j) found += divides[static_cast<std::size_t>(j)];
  }
  return thread_seconds() - start;
}

double time_powm(const std::vector<u128>& qs, std::size_t count, int& found) {
  mpz_t r, two, e, q;
  mpz_inits(r, two, e, q, nullptr);
  mpz_set_ui(two, 2);
  mpz_set_ui(e, kExponent);
  found = 0;
  const double start = thread_seconds();
  for (std::size_t i = 0; i < count; ++i) {
    const uint64_t words[2] = {static_cast<uint64_t>(qs[i]), static_cast<uint64_t>(qs[i] >> 64)};
    mpz_import(q, 2, -1, sizeof(uint64_t), 0, 0, words);
    mpz_powm(r, two, e, q);
    found += mpz_cmp_ui(r, 1) == 0;
  }
  const double s = thread_seconds() - start;
  mpz_clears(r, two, e, q, nullptr);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 && std::atol(argv[1]) > 0 ? static_cast<std::size_t>(std::atol(argv[1])) : 262144;
  std::vector<arithmetic_path> paths = {arithmetic_path::scalar};
  if (trifex::host_native::cpu_has_avx2()) paths.push_back(arithmetic_path::avx2);
  if (trifex::host_native::cpu_has_avx512_ifma()) paths.push_back(arithmetic_path::avx512);

  std::printf("M%u, %zu candidates per level, one thread; M candidates/s (ratio to mpz_powm)\n", kExponent, count);
  std::printf("%-7s %10s", "bits", "mpz_powm");
  for (arithmetic_path p : paths) std::printf("  %34s", trifex::host_native::path_name(p));
  std::printf("\n");
  for (int bits : kLevels) {
    const std::vector<u128> qs = candidates_from(bits, count);
    const std::size_t gmp_count = count / 8;
    double gmp = 0;
    int gmp_found = 0;
    for (int r = 0; r < kRounds; ++r) {
      const double s = time_powm(qs, gmp_count, gmp_found);
      if (r == 0 || s < gmp) gmp = s;
    }
    const double gmp_rate = static_cast<double>(gmp_count) / gmp / 1e6;
    std::printf("%d-%d %10.2f", bits, bits + 1, gmp_rate);
    for (arithmetic_path p : paths) {
      double best = 0;
      int found = 0;
      for (int r = 0; r < kRounds; ++r) {
        const double s = time_path(p, qs, found);
        if (r == 0 || s < best) best = s;
      }
      const double rate = static_cast<double>(count) / best / 1e6;
      std::printf("  %26.2f (%5.2f)", rate, rate / gmp_rate);
    }
    std::printf("\n");
  }
  return 0;
}
