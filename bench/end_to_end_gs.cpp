// End-to-end throughput of one stage on the host device through the device
// sieve, measured in the same run against the host-sieve path on the same
// range: every class through gpusieve and process_class_gs (the default
// configuration, SieveOnGPU=1), then every class through the host sieve and
// process_class. Reports GHz-days per day of both as the progress line
// computes them, their ratio, the share of the device-sieve path's time
// that the sieve kernels take, and both paths against GMP's mpz_powm on as
// many threads as the device has workers, testing candidates of the same
// stage: the device-sieve path's tested candidates are its class candidates
// times the share that survives one chunk of the device sieve.
//
//   trifex_bench_end_to_end_gs [<exponent> <bit_min> <bit_max> [<classes> [<GPUSievePrimes>]]]
//     default 66362159 61 62, every class, 82486; <classes> stops after that many
//   TRIFEX_HOST_WORKERS sets the worker threads (default: one per usable CPU).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/bit_levels.h"
#include "driver/class_filter.h"
#include "driver/kernel_table.h"
#include "driver/mystuff.h"
#include "driver/startup.h"
#include "driver/work_estimate.h"
#include "kernels/class_pipeline.h"
#include "kernels/params.h"
#include "platform/device.h"
#include "sieve/gpusieve/gpusieve.h"
#include "sieve/host_sieve.h"
#include "mpz_powm_rate.h"

using namespace trifex;

namespace {

using clock_type = std::chrono::steady_clock;

// Time spent in the sieve kernels of the device-sieve path: the per-chunk
// base preparation (CalcBitToClear) and the sieving of the bit array
// (SegSieve).
double base_seconds = 0;
double sieve_seconds = 0;

void timed_prepare_base(mystuff_t* m, uint64_t k) {
  const auto t0 = clock_type::now();
  gpusieve_prepare_base(m, k);
  base_seconds += std::chrono::duration<double>(clock_type::now() - t0).count();
}

void timed_run(mystuff_t* m, uint64_t n) {
  const auto t0 = clock_type::now();
  gpusieve_run(m, n);
  sieve_seconds += std::chrono::duration<double>(clock_type::now() - t0).count();
}

struct stage_figures {
  double seconds = 0;
  double ghzd_per_day = 0;
  uint64_t candidates = 0;  // class candidates covered (device sieve) or tested (host sieve)
};

// All allowed classes of the stage, one pipeline.
template <typename Pipeline>
stage_figures run_stage(mystuff_t& m, uint64_t k_min, int max_classes, Pipeline pipeline, uint64_t per_block) {
  stage_figures f;
  uint64_t class_ms = 0;
  int classes = 0;
  const auto t0 = clock_type::now();
  for (int c = 0; c < NUM_CLASSES && classes < max_classes; ++c) {
    if (!class_allowed(m.exponent, k_min, c)) continue;
    m.class_number = c;
    m.class_counter = ++classes;
    pipeline(k_min + c);
    f.candidates += static_cast<uint64_t>(m.grid_count) * per_block;
    class_ms += m.class_time;
  }
  f.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  // As the progress line computes it, from the mean class time.
  f.ghzd_per_day = m.ghz_days * 86400000.0 / (static_cast<double>(class_ms) / classes * CLASSES_WITH_FACTORS);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  mystuff_t m;
  m.exponent = 66362159;
  m.bit_min = 61;
  m.bit_max_stage = 62;
  if (argc >= 4) {
    m.exponent = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    m.bit_min = std::atoi(argv[2]);
    m.bit_max_stage = std::atoi(argv[3]);
  }
  int max_classes = NUM_CLASSES;
  if (argc >= 5) max_classes = std::max(1, std::atoi(argv[4]));
  if (argc >= 6) m.gpu_sieve_primes = std::atoi(argv[5]);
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
  m.gpu_sieving = 1;
  gpusieve_setup(&m);

  const uint64_t k_max = k_at_bit_level(m.exponent, m.bit_max_stage);
  uint64_t k_min = k_at_bit_level(m.exponent, m.bit_min);
  k_min -= k_min % NUM_CLASSES;
  m.ghz_days = ghzdays_estimate(m.exponent, m.bit_min, m.bit_max_stage);

  const int kernel_gs = choose_kernel(&m);
  m.gpu_sieving = 0;
  const int kernel_host = choose_kernel(&m);
  m.gpu_sieving = 1;
  std::printf("M%u from 2^%d to 2^%d, %d worker threads, %d classes\n", m.exponent, m.bit_min, m.bit_max_stage,
              props.multiprocessor_count, NUM_CLASSES);
  std::printf("device sieve: kernel %s, GPUSievePrimes %d, GPUSieveSize %d Mi bits, GPUSieveProcessSize %d Ki bits\n",
              kernel_name(kernel_gs), m.gpu_sieve_primes, m.gpu_sieve_size / 1048576,
              m.gpu_sieve_processing_size / 1024);
  std::printf("host sieve:   kernel %s, %d candidates per grid, SievePrimes %d with the automatic adjustment\n",
              kernel_name(kernel_host), m.threads_per_grid, m.sieve_primes);

  const device_sieve_driver timed{gpusieve_prepare_exponent, timed_prepare_base, timed_run};
  m.kernel_name = kernel_name(kernel_gs);
  const stage_figures gs = run_stage(
      m, k_min, max_classes, [&](uint64_t k) { process_class_gs(k, k_max, &m, kernel_gs, timed); },
      static_cast<uint64_t>(m.gpu_sieve_processing_size));
  m.kernel_name = kernel_name(kernel_host);
  const stage_figures hs = run_stage(
      m, k_min, max_classes,
      [&](uint64_t k) {
        host_sieve_prepare_class(m.exponent, k, m.sieve_primes);
        process_class(k, k_max, &m, kernel_host);
      },
      static_cast<uint64_t>(m.threads_per_grid));

  // The survivors of one full chunk of the first allowed class: their share,
  // and (as offsets from the chunk's base) the candidates GMP tests.
  int first = 0;
  while (!class_allowed(m.exponent, k_min, first)) ++first;
  gpusieve_prepare_exponent(&m);
  gpusieve_prepare_base(&m, k_min + first);
  gpusieve_run(&m, static_cast<uint64_t>(m.gpu_sieve_size));
  std::vector<uint32_t> bits(static_cast<size_t>(m.gpu_sieve_size) / 32);
  device::copy(bits.data(), m.d_sieve_bits, bits.size() * sizeof(uint32_t), device::copy_kind::device_to_host);
  std::vector<uint32_t> survivors;
  for (size_t w = 0; w < bits.size(); ++w) {
    for (uint32_t b = 0; b < 32; ++b) {
      if ((bits[w] >> b) & 1u) survivors.push_back(static_cast<uint32_t>(w * 32 + b));
    }
  }
  const double survive_share = static_cast<double>(survivors.size()) / m.gpu_sieve_size;
  const int workers = props.multiprocessor_count;
  const int gmp_count = std::min<int>(static_cast<int>(survivors.size()), 100000);
  const double gmp_all = trifex::bench::mpz_powm_rate(m.exponent, k_min + first, survivors.data(), gmp_count, workers);
  const double gs_tested = gs.candidates * survive_share / gs.seconds;
  const double hs_tested = hs.candidates / hs.seconds;

  std::printf("\n%-48s %14s %14s\n", "", "device sieve", "host sieve");
  std::printf("%-48s %14.2f %14.2f\n", "GHz-days per day", gs.ghzd_per_day, hs.ghzd_per_day);
  std::printf("%-48s %14.1f %14.1f\n", "wall time (s)", gs.seconds, hs.seconds);
  std::printf("%-48s %14.0f %14s\n", "class candidates per second (before sieving)", gs.candidates / gs.seconds,
              "");
  std::printf("%-48s %13.2f%%\n", "share surviving the device sieve", 100.0 * survive_share);
  std::printf("%-48s %14.0f %14.0f\n", "candidates tested per second", gs_tested, hs_tested);
  char gmp_label[64];
  std::snprintf(gmp_label, sizeof gmp_label, "mpz_powm per second (%d threads)", workers);
  std::printf("%-48s %14.0f\n", gmp_label, gmp_all);
  std::printf("%-48s %14.2f %14.2f\n", "ratio tested per second / mpz_powm, every core", gs_tested / gmp_all,
              hs_tested / gmp_all);
  std::printf("%-48s %14.2f\n", "ratio of GHz-days per day (device / host sieve)", gs.ghzd_per_day / hs.ghzd_per_day);
  std::printf("%-48s %13.1f%%\n", "share of the device-sieve time: SegSieve", 100.0 * sieve_seconds / gs.seconds);
  std::printf("%-48s %13.1f%%\n", "  CalcBitToClear", 100.0 * base_seconds / gs.seconds);
  std::printf("%-48s %14d\n", "SievePrimes at the end (host sieve)", m.sieve_primes);

  gpusieve_release(&m);
  host_sieve_release();
  release_streams_and_buffers(&m);
  return 0;
}
