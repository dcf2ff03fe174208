// Throughput of the nine host-sieve factor kernels on the host device,
// against GMP's mpz_powm on the same candidates.
//
// For each kernel: full grids (the program's threads_per_grid on this
// machine) over consecutive candidates of one class of M66362159 at a bit
// level the kernel serves, timed through real launches, back to back for a
// quarter of a second after a warm-up grid; then
// mpz_powm(2, p, q) over the same q, split over as many threads as the host
// device has workers, so that both run with the same cores busy. Both are
// candidates per second per thread: the wall-clock rate divided by the number
// of workers (TRIFEX_HOST_WORKERS, the device's multiprocessor count). On a
// machine whose cores share resources (a virtual machine's vCPUs, SMT) one
// thread alone runs faster than each of many, so mpz_powm on one thread with
// the others idle is printed too, and the kernel's ratio to that;
// TRIFEX_HOST_WORKERS=1 compares one thread alone on both sides.
//
// usage: trifex_bench_kernels [grids of candidates per kernel that GMP tests
// too and whose factor counts are compared, default 1]
#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "driver/kernel_table.h"
#include "kernels/exponent_preprocess.h"
#include "kernels/params.h"
#include "platform/device.h"
#include "support/oracle.h"

namespace {

using clock_type = std::chrono::steady_clock;
using trifex::device::launch_config;

constexpr uint32_t kExponent = 66362159;
// The grid the program sizes for this machine's 15 workers (threads_per_grid
// 983040): shorter grids mostly measure how fast the workers wake up.
constexpr unsigned kBlocks = 3840;
constexpr unsigned kThreadsPerGrid = kBlocks * trifex::THREADS_PER_BLOCK;
constexpr int kRounds = 6;
constexpr double kRoundSeconds = 0.25;

struct kernel_case {
  int id;
  int bit_min;  // one-level range bit_min .. bit_min + 1
};

// The top one-level range of each kernel, except where k of M66362159 would
// pass 2^64 (levels above 91): the 92-bit kernel runs at 90-91 as well.
const kernel_case kKernels[] = {
    {1, 70}, {2, 74}, {3, 90}, {4, 75}, {5, 76}, {6, 78}, {7, 86}, {8, 87}, {9, 90},
};

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// q = 2kp + 1, in place.
void set_candidate(trifex::test::big& q, uint64_t k) {
  mpz_set_ui(q.get(), static_cast<unsigned long>(k));  // unsigned long has 64 bits here
  mpz_mul_ui(q.get(), q.get(), 2ul * kExponent);
  mpz_add_ui(q.get(), q.get(), 1);
}

// The first k >= k_min (a multiple of NUM_CLASSES) whose class can hold
// factors: q = +-1 mod 8 and no factor 3, 5, 7 (or 11).
uint64_t first_allowed_k(uint64_t k_min) {
  for (uint64_t k = k_min;; ++k) {
    const trifex::test::big q = trifex::test::candidate(kExponent, k);
    const unsigned long m8 = mpz_fdiv_ui(q.get(), 8);
    if ((m8 == 1 || m8 == 7) && mpz_fdiv_ui(q.get(), 3) != 0 && mpz_fdiv_ui(q.get(), 5) != 0 &&
        mpz_fdiv_ui(q.get(), 7) != 0 && (trifex::NUM_CLASSES % 11 != 0 || mpz_fdiv_ui(q.get(), 11) != 0)) {
      return k;
    }
  }
}

// One grid, queued as the class pipeline queues it.
void launch(const kernel_case& kc, const launch_config& config, uint64_t k_base, const uint32_t* d_ktab,
            uint32_t* d_res) {
  const trifex::kernel_info& kernel = trifex::kernel_info_for(kc.id);
  trifex::factor_kernel_args args;
  args.exponent = kExponent;
  trifex::compute_b_preinit(kExponent, kc.bit_min, kernel.word_bits, &args.shiftcount, args.b_preinit);
  args.k_base = k_base;
  args.k_tab = d_ktab;
  args.res = d_res;
  args.bit_max64 = kc.bit_min - 63;
  kernel.launch(config, args);
}

// mpz_powm(2, p, q) over qs[begin, end); returns how many gave 1.
uint32_t count_powm_ones(const std::vector<trifex::test::big>& qs, std::size_t begin, std::size_t end) {
  mpz_t r, two, e;
  mpz_inits(r, two, e, nullptr);
  mpz_set_ui(two, 2);
  mpz_set_ui(e, kExponent);
  uint32_t ones = 0;
  for (std::size_t i = begin; i < end; ++i) {
    mpz_powm(r, two, e, qs[i].get());
    ones += mpz_cmp_ui(r, 1) == 0;
  }
  mpz_clears(r, two, e, nullptr);
  return ones;
}

// Wall-clock seconds of mpz_powm over all of qs on `threads` threads.
double time_powm(const std::vector<trifex::test::big>& qs, int threads, uint32_t& ones) {
  std::vector<uint32_t> found(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  const auto start = clock_type::now();
  for (int t = 0; t < threads; ++t) {
    const std::size_t begin = qs.size() * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads);
    const std::size_t end = qs.size() * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(threads);
    pool.emplace_back([&qs, &found, t, begin, end] { found[static_cast<std::size_t>(t)] = count_powm_ones(qs, begin, end); });
  }
  for (std::thread& th : pool) th.join();
  const double seconds = seconds_since(start);
  ones = 0;
  for (const uint32_t f : found) ones += f;
  return seconds;
}

bool ok(trifex::device::error_t e, const char* what) {
  if (e != trifex::device::success) {
    std::fprintf(stderr, "%s failed: %s\n", what, trifex::device::error_string(e));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int grids = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 1;
  trifex::device::properties props;
  if (!ok(trifex::device::get_device_properties(&props, 0), "get_device_properties")) return 1;
  const int workers = props.multiprocessor_count > 0 ? props.multiprocessor_count : 1;

  void* d_ktab = nullptr;
  void* d_res = nullptr;
  if (!ok(trifex::device::malloc_device(&d_ktab, kThreadsPerGrid * sizeof(uint32_t)), "malloc_device") ||
      !ok(trifex::device::malloc_device(&d_res, trifex::RESULT_BUFFER_BYTES), "malloc_device")) {
    return 1;
  }
  std::vector<uint32_t> ktab(kThreadsPerGrid);
  for (unsigned t = 0; t < kThreadsPerGrid; ++t) ktab[t] = t;  // every candidate of the class
  ok(trifex::device::copy(d_ktab, ktab.data(), ktab.size() * sizeof(uint32_t),
                          trifex::device::copy_kind::host_to_device),
     "copy");

  launch_config config;
  config.grid = {kBlocks, 1, 1};
  config.block = {static_cast<unsigned>(trifex::THREADS_PER_BLOCK), 1, 1};

  std::printf("M%u, grids of %u candidates back to back for %.2f s per round, factor counts over %d grids, "
              "%d worker threads (%s)\n\n",
              kExponent, kThreadsPerGrid, kRoundSeconds, grids, workers, props.name.c_str());
  // Candidates per second per thread: kernel and mpz_powm with the same
  // number of threads busy, then mpz_powm on one thread with the rest idle.
  std::printf("%-22s %-28s      %s\n", "", "candidates/s per thread", "mpz_powm alone");
  std::printf("%-16s %-5s %9s  %9s  %6s      %9s  %6s\n", "kernel", "bits", "kernel", "mpz_powm", "ratio",
              "1 thread", "ratio");

  // The candidates as GMP integers, allocated once: fresh allocations of this
  // size slow down the next grids noticeably on some machines.
  const std::size_t count = static_cast<std::size_t>(grids) * kThreadsPerGrid;
  std::vector<trifex::test::big> qs(count, trifex::test::big(uint64_t{1} << 63));

  for (const kernel_case& kc : kKernels) {
    // k of the first candidate at 2^bit_min, rounded down to a class start
    mpz_t k_min;
    mpz_init(k_min);
    mpz_setbit(k_min, static_cast<mp_bitcnt_t>(kc.bit_min));
    mpz_cdiv_q_ui(k_min, k_min, 2ul * kExponent);
    const uint64_t k_first = static_cast<uint64_t>(mpz_get_ui(k_min));  // unsigned long is 64 bits here
    mpz_clear(k_min);
    const uint64_t k_start = first_allowed_k(k_first - k_first % trifex::NUM_CLASSES);
    const uint64_t grid_span = uint64_t{kThreadsPerGrid} * trifex::NUM_CLASSES;

    for (std::size_t i = 0; i < count; ++i) set_candidate(qs[i], k_start + i * trifex::NUM_CLASSES);

    // Queues grids first .. first + n - 1 (cycling over the `grids` k
    // ranges) and waits for them; false on a device error.
    auto run_grids = [&](int first, int n) {
      for (int g = first; g < first + n; ++g) {
        launch(kc, config, k_start + static_cast<uint64_t>(g % grids) * grid_span,
               static_cast<const uint32_t*>(d_ktab), static_cast<uint32_t*>(d_res));
      }
      return ok(trifex::device::synchronize(), "synchronize") && ok(trifex::device::get_last_error(), trifex::kernel_name(kc.id));
    };

    // The factors the kernel finds over the candidates GMP tests, and a
    // first idea of the time per grid.
    uint32_t kernel_found = 0, gmp_found = 0, gmp_alone_found = 0;
    trifex::device::set_bytes(d_res, 0, trifex::RESULT_BUFFER_BYTES);
    const auto check_start = clock_type::now();
    if (!run_grids(0, grids)) return 1;
    const double seconds_per_grid = seconds_since(check_start) / grids;
    trifex::device::copy(&kernel_found, d_res, sizeof kernel_found, trifex::device::copy_kind::device_to_host);
    // Each timed round runs grids back to back for about kRoundSeconds, as the
    // class pipeline keeps the workers busy, after one untimed grid that
    // wakes the workers and their caches from the idle time of the GMP
    // rounds in between.
    const int timed_grids = std::max(grids, std::min(10000, static_cast<int>(kRoundSeconds / seconds_per_grid) + 1));

    // Best of a few rounds of each: other load on the machine only ever
    // makes a round slower, and the rounds alternate so that a slow phase of
    // the machine does not fall on one side only.
    double kernel_seconds = 0, gmp_seconds = 0, gmp_alone_seconds = 0;
    for (int round = 0; round < kRounds; ++round) {
      if (!run_grids(0, 1)) return 1;
      const auto kernel_start = clock_type::now();
      if (!run_grids(0, timed_grids)) return 1;
      const double wall = seconds_since(kernel_start);
      if (round == 0 || wall < kernel_seconds) kernel_seconds = wall;

      const double all = time_powm(qs, workers, gmp_found);
      if (round == 0 || all < gmp_seconds) gmp_seconds = all;
      const double alone = time_powm(qs, 1, gmp_alone_found);
      if (round == 0 || alone < gmp_alone_seconds) gmp_alone_seconds = alone;
    }

    const double kernel_rate =
        static_cast<double>(timed_grids) * kThreadsPerGrid / (kernel_seconds * workers);
    const double gmp_rate = static_cast<double>(count) / (gmp_seconds * workers);
    const double gmp_alone_rate = static_cast<double>(count) / gmp_alone_seconds;
    const bool same = kernel_found == gmp_found && gmp_found == gmp_alone_found;
    std::printf("%-16s %d-%d %9.0f  %9.0f  %6.2f      %9.0f  %6.2f%s\n", trifex::kernel_name(kc.id), kc.bit_min,
                kc.bit_min + 1, kernel_rate, gmp_rate, kernel_rate / gmp_rate, gmp_alone_rate, kernel_rate / gmp_alone_rate,
                same ? "" : "  (factor counts differ!)");
  }
  trifex::device::free_device(d_ktab);
  trifex::device::free_device(d_res);
  return 0;
}
