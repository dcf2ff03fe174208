// End-to-end throughput of one stage on the host device: the classes of a
// fixed -tf range through the host sieve and the class pipeline, as tf runs
// them. Reports candidates tested per second, GHz-days per day as the
// progress line computes it, the host's wait percentage, and, in the same
// run, GMP's mpz_powm over candidates of the same range on as many threads as
// the device has workers (every core, as the pipeline uses them) and on one
// thread alone, with the ratios of the pipeline to both.
//
//   trifex_bench_end_to_end [<exponent> <bit_min> <bit_max> [<classes>]]
//     default 66362159 61 62, every class; <classes> stops after that many
//   TRIFEX_HOST_WORKERS sets the worker threads (default: one per usable CPU).
#include <gmp.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "driver/kernel_table.h"
#include "driver/mystuff.h"
#include "driver/startup.h"
#include "kernels/class_pipeline.h"
#include "kernels/params.h"
#include "platform/device.h"
#include "search/bit_levels.h"
#include "search/class_filter.h"
#include "search/work_estimate.h"
#include "sieve/host_sieve.h"
#include "mpz_powm_rate.h"

using namespace trifex;
using trifex::bench::mpz_powm_rate;

int main(int argc, char** argv) {
  mystuff_t m;
  m.exponent = 66362159;
  m.bit_min = 61;
  m.bit_max_stage = 62;
  int max_classes = NUM_CLASSES;
  if (argc == 5) max_classes = std::max(1, std::atoi(argv[4]));
  if (argc == 4 || argc == 5) {
    m.exponent = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    m.bit_min = std::atoi(argv[2]);
    m.bit_max_stage = std::atoi(argv[3]);
  }
  m.bit_max_assignment = m.bit_max_stage;
  m.verbosity = 0;
  m.checkpoints = 0;
  m.addfile_delay = 0;
  m.progress_header = "";
  m.progress_format = "";  // an empty line per class keeps the output short

  const device::properties props = select_device(0, &m);
  size_grid(&m, props);
  create_streams_and_buffers(&m);
  host_sieve_setup();
  m.sieve_primes_upper_limit = m.sieve_primes_max;

  const uint64_t k_max = k_at_bit_level(m.exponent, m.bit_max_stage);
  uint64_t k_min = k_at_bit_level(m.exponent, m.bit_min);
  k_min -= k_min % NUM_CLASSES;
  const int kernel = choose_kernel(&m);
  m.kernel_name = kernel_name(kernel);
  m.ghz_days = ghzdays_estimate(m.exponent, m.bit_min, m.bit_max_stage);

  std::printf("M%u from 2^%d to 2^%d, kernel %s, %d worker threads, %d candidates per grid, %d classes\n",
              m.exponent, m.bit_min, m.bit_max_stage, m.kernel_name.c_str(), props.multiprocessor_count,
              m.threads_per_grid, NUM_CLASSES);
  std::printf("%s\n", props.name.c_str());

  uint64_t candidates = 0;
  uint64_t class_ms = 0;
  double wait_weighted = 0;
  uint64_t wait_ms = 0;
  int classes = 0;
  // CPU time of this thread, the pipeline's host thread: sieving, queueing
  // and whatever waiting for the device costs.
  timespec host_cpu0{}, host_cpu1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &host_cpu0);
  const auto t0 = std::chrono::steady_clock::now();
  for (int c = 0; c < NUM_CLASSES && classes < max_classes; ++c) {
    if (!class_allowed(m.exponent, k_min, c)) continue;
    host_sieve_prepare_class(m.exponent, k_min + c, m.sieve_primes);
    m.class_counter = ++classes;
    process_class(k_min + c, k_max, &m, kernel);
    candidates += static_cast<uint64_t>(m.grid_count) * m.threads_per_grid;
    class_ms += m.class_time;
    if (m.cpu_wait >= 0) {
      wait_weighted += m.cpu_wait * m.class_time;
      wait_ms += m.class_time;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &host_cpu1);
  const double host_cpu_seconds =
      static_cast<double>(host_cpu1.tv_sec - host_cpu0.tv_sec) + (host_cpu1.tv_nsec - host_cpu0.tv_nsec) * 1e-9;

  // Candidates of one grid of the first allowed class, for GMP.
  int first = 0;
  while (!class_allowed(m.exponent, k_min, first)) ++first;
  host_sieve_prepare_class(m.exponent, k_min + first, m.sieve_primes);
  std::vector<uint32_t> offsets(static_cast<size_t>(m.threads_per_grid));
  host_sieve_fill_ktab(m.threads_per_grid, offsets.data(), m.sieve_primes);
  const int workers = props.multiprocessor_count;
  const int gmp_count = std::min(m.threads_per_grid / workers, 100000);
  const double gmp_all = mpz_powm_rate(m.exponent, k_min + first, offsets.data(), gmp_count, workers);
  const double gmp_alone = mpz_powm_rate(m.exponent, k_min + first, offsets.data(), gmp_count, 1);

  const double rate = candidates / seconds;
  const double per_worker = rate / workers;
  // As the progress line computes it, from the mean class time.
  const double ghzd_per_day = m.ghz_days * 86400000.0 / (static_cast<double>(class_ms) / classes * CLASSES_WITH_FACTORS);
  char all_label[64];
  std::snprintf(all_label, sizeof all_label, "mpz_powm per second (%d threads)", workers);
  std::printf("\n%-42s %14.0f\n", "candidates tested per second", rate);
  std::printf("%-42s %14.0f\n", "  per worker thread", per_worker);
  std::printf("%-42s %14.0f\n", all_label, gmp_all);
  std::printf("%-42s %14.0f\n", "mpz_powm per second (one thread alone)", gmp_alone);
  std::printf("%-42s %14.2f\n", "ratio pipeline / mpz_powm, every core", rate / gmp_all);
  std::printf("%-42s %14.2f\n", "ratio per worker / mpz_powm alone", per_worker / gmp_alone);
  std::printf("%-42s %14.2f\n", "GHz-days per day", ghzd_per_day);
  if (wait_ms > 0) {
    std::printf("%-42s %14.2f\n", "host wait (% of class time)", wait_weighted / wait_ms);
  } else {
    std::printf("%-42s %14s\n", "host wait (% of class time)", "n.a.");
  }
  std::printf("%-42s %14.1f\n", "host thread busy (% of wall time)", 100.0 * host_cpu_seconds / seconds);
  std::printf("%-42s %14d\n", "SievePrimes at the end", m.sieve_primes);
  std::printf("%-42s %14.1f\n", "wall time (s)", seconds);

  host_sieve_release();
  release_streams_and_buffers(&m);
  return 0;
}
