// End-to-end throughput of one stage on the host device through the device
// sieve, measured in the same run against the host-sieve path on the same
// range: every class through gpusieve and process_class_gs (the default
// configuration, SieveOnGPU=1), then every class through the host sieve and
// process_class. Reports GHz-days per day of both as the progress line
// computes them, their ratio, the share of the device-sieve path's time
// that the sieve kernels take, and both paths against GMP's mpz_powm on as
// many threads as the device has workers, testing candidates of the same
// stage: the device-sieve path's tested candidates are its class candidates
// times the share that survives one chunk of the device sieve. The
// device-sieve run also shows where its time goes (sieve, shell, batching,
// factor test, other) and the cycles per class candidate outside the test.
//
// The host device picks its instruction sets once per process, so the
// benchmark runs itself as child processes on the same cores: once with the
// paths the CPU picks (TRIFEX_HOST_SIMD unset), once with TRIFEX_HOST_SIMD=avx2
// (device sieve only), alternating for TRIFEX_E2E_ROUNDS rounds (default 2;
// each keeps its best), then once more per further GPUSievePrimes value
// (device sieve only, the paths the CPU picks), and ends with a table of
// all of them and the ratio of the default paths to the AVX2 ones.
//
//   trifex_bench_end_to_end_gs [<exponent> <bit_min> <bit_max> [<classes> [<GPUSievePrimes>[,<more>...]]]]
//     default 66362159 61 62, every class, 82486; <classes> stops after that many
//   TRIFEX_HOST_WORKERS sets the worker threads (default: one per usable CPU);
//   TRIFEX_E2E_CLOCK_GHZ the core clock the cycles per candidate are counted at
//   (default: the rate of the stage clock, the time-stamp counter on x86-64).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/kernel_table.h"
#include "driver/mystuff.h"
#include "driver/startup.h"
#include "kernels/class_pipeline.h"
#include "kernels/host_native/stage_clock.h"
#include "kernels/params.h"
#include "platform/device.h"
#include "search/bit_levels.h"
#include "search/class_filter.h"
#include "search/work_estimate.h"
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

// Where the device-sieve stage's time went: the sieve kernels (timed
// around their calls), and the stage clock of the host-native shell
// (stage_clock.h): its blocks, within them the batching and the factor
// test's groups; the rest of a block is the shell (decoding the sieve's
// words, recording), and what no clock covers is "other" (the pipeline,
// launches, waiting). The shell's clocks are summed over the workers, so
// their shares are of the workers' time; the sieve's are of the wall time,
// which it spends on every worker.
void print_stage_shares(const stage_figures& gs, const host_native::stage_ticks& ticks, int workers) {
  const double worker_seconds = gs.seconds * workers;
  const double sieve = (sieve_seconds + base_seconds) * workers;
  const double test = host_native::stage_tick_seconds(ticks.test);
  const double batching = host_native::stage_tick_seconds(ticks.batching);
  const double shell = host_native::stage_tick_seconds(ticks.block) - test - batching;
  const double other = worker_seconds - sieve - shell - batching - test;
  std::printf("%-48s %13.1f%%\n", "share of the worker time: sieve", 100.0 * sieve / worker_seconds);
  std::printf("%-48s %13.1f%%\n", "  shell (sieve words to candidates, recording)", 100.0 * shell / worker_seconds);
  std::printf("%-48s %13.1f%%\n", "  batching (form of each chunk)", 100.0 * batching / worker_seconds);
  std::printf("%-48s %13.1f%%\n", "  factor test", 100.0 * test / worker_seconds);
  std::printf("%-48s %13.1f%%\n", "  other (pipeline, launches)", 100.0 * other / worker_seconds);
  const double outside_ns = 1e9 * (worker_seconds - test) / static_cast<double>(gs.candidates);
  // Cycles at the core clock given in TRIFEX_E2E_CLOCK_GHZ, else at the
  // stage clock's rate (the time-stamp counter's, often below a boosted
  // core's clock).
  const double stage_ghz = 1.0 / host_native::stage_tick_seconds(1000000000u);
  const char* clock_setting = std::getenv("TRIFEX_E2E_CLOCK_GHZ");
  const double ghz = clock_setting != nullptr && std::atof(clock_setting) > 0 ? std::atof(clock_setting) : stage_ghz;
  char label[64];
  std::printf("%-48s %14.3f\n", "ns per class candidate outside the test", outside_ns);
  std::snprintf(label, sizeof label, "  cycles at %.2f GHz", ghz);
  std::printf("%-48s %14.2f\n", label, outside_ns * ghz);
  std::snprintf(label, sizeof label, "  of them shell and batching");
  std::printf("%-48s %14.2f\n", label, 1e9 * (shell + batching) / static_cast<double>(gs.candidates) * ghz);
  std::printf("%-48s %14.2f\n", "stage clock (GHz)", stage_ghz);
}

// Set in the child processes: "full" runs both stages, "device" the
// device-sieve stage alone.
constexpr const char* CHILD_VARIABLE = "TRIFEX_E2E_CHILD";

// The line a child ends with, for its parent.
constexpr const char* RESULT_TAG = "@e2e";

struct child_result {
  std::string label;
  int gpu_sieve_primes = 0;
  double ghzd = 0, tested = 0, gmp = 0, segsieve = 0, base = 0, survive = 0;
  bool ok = false;
};

int run_child(int argc, char** argv, bool host_stage) {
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
  if (argc >= 6) m.gpu_sieve_primes = std::atoi(argv[5]);  // the first of a list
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
  // The device name names both host paths (factor test and slice sieve).
  std::printf("%s\n", props.name.c_str());
  std::printf("device sieve: kernel %s, GPUSievePrimes %d, GPUSieveSize %d Mi bits, GPUSieveProcessSize %d Ki bits\n",
              kernel_name(kernel_gs), m.gpu_sieve_primes, m.gpu_sieve_size / 1048576,
              m.gpu_sieve_processing_size / 1024);
  std::printf("host sieve:   kernel %s, %d candidates per grid, SievePrimes %d with the automatic adjustment\n",
              kernel_name(kernel_host), m.threads_per_grid, m.sieve_primes);

  const device_sieve_driver timed{gpusieve_prepare_exponent, timed_prepare_base, timed_run};
  m.kernel_name = kernel_name(kernel_gs);
  host_native::set_stage_clock(true);
  const stage_figures gs = run_stage(
      m, k_min, max_classes, [&](uint64_t k) { process_class_gs(k, k_max, &m, kernel_gs, timed); },
      static_cast<uint64_t>(m.gpu_sieve_processing_size));
  host_native::set_stage_clock(false);
  const host_native::stage_ticks ticks = host_native::stage_ticks_total();
  stage_figures hs;
  if (host_stage) {
    m.kernel_name = kernel_name(kernel_host);
    hs = run_stage(
        m, k_min, max_classes,
        [&](uint64_t k) {
          host_sieve_prepare_class(m.exponent, k, m.sieve_primes);
          process_class(k, k_max, &m, kernel_host);
        },
        static_cast<uint64_t>(m.threads_per_grid));
  }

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
  const double hs_tested = host_stage ? hs.candidates / hs.seconds : 0;

  // The host-sieve column, when that stage ran.
  char host_column[32] = "";
  const auto host = [&](const char* format, double value) {
    if (host_stage) std::snprintf(host_column, sizeof host_column, format, value);
    return host_column;
  };
  std::printf("\n%-48s %14s %14s\n", "", "device sieve", host_stage ? "host sieve" : "");
  std::printf("%-48s %14.2f %s\n", "GHz-days per day", gs.ghzd_per_day, host(" %14.2f", hs.ghzd_per_day));
  std::printf("%-48s %14.1f %s\n", "wall time (s)", gs.seconds, host(" %14.1f", hs.seconds));
  std::printf("%-48s %14.0f\n", "class candidates per second (before sieving)", gs.candidates / gs.seconds);
  std::printf("%-48s %13.2f%%\n", "share surviving the device sieve", 100.0 * survive_share);
  std::printf("%-48s %14.0f %s\n", "candidates tested per second", gs_tested, host(" %14.0f", hs_tested));
  char gmp_label[64];
  std::snprintf(gmp_label, sizeof gmp_label, "mpz_powm per second (%d threads)", workers);
  std::printf("%-48s %14.0f\n", gmp_label, gmp_all);
  std::printf("%-48s %14.2f %s\n", "ratio tested per second / mpz_powm, every core", gs_tested / gmp_all,
              host(" %14.2f", hs_tested / gmp_all));
  if (host_stage) {
    std::printf("%-48s %14.2f\n", "ratio of GHz-days per day (device / host sieve)", gs.ghzd_per_day / hs.ghzd_per_day);
  }
  std::printf("%-48s %13.1f%%\n", "share of the device-sieve time: SegSieve", 100.0 * sieve_seconds / gs.seconds);
  std::printf("%-48s %13.1f%%\n", "  CalcBitToClear", 100.0 * base_seconds / gs.seconds);
  print_stage_shares(gs, ticks, props.multiprocessor_count);
  if (host_stage) std::printf("%-48s %14d\n", "SievePrimes at the end (host sieve)", m.sieve_primes);
  std::printf("%s ghzd=%.6g tested=%.6g gmp=%.6g segsieve=%.6g base=%.6g survive=%.6g primes=%d\n", RESULT_TAG,
              gs.ghzd_per_day, gs_tested, gmp_all, sieve_seconds / gs.seconds, base_seconds / gs.seconds,
              survive_share, m.gpu_sieve_primes);

  gpusieve_release(&m);
  host_sieve_release();
  release_streams_and_buffers(&m);
  return 0;
}

// Runs this program as a child with `settings` before it in the environment
// (and TRIFEX_HOST_SIMD removed unless they set it), echoing its output.
child_result run_child_process(const std::string& label, const std::string& settings, int argc, char** argv,
                               const std::string& primes, const char* stage) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  child_result r;
  r.label = label;
  if (length <= 0) return r;
  self[length] = 0;
  std::string command = "env -u TRIFEX_HOST_SIMD " + settings + " " + CHILD_VARIABLE + "=" + stage + " '" + self + "'";
  for (int i = 1; i < std::min(argc, 5); ++i) command += std::string(" '") + argv[i] + "'";
  if (argc >= 5) command += " '" + primes + "'";
  std::printf("\n==== %s: %s%s ====\n", label.c_str(), settings.empty() ? "" : (settings + " ").c_str(),
              primes.empty() ? "" : ("GPUSievePrimes " + primes).c_str());
  std::fflush(stdout);
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return r;
  char line[1024];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    if (std::strncmp(line, RESULT_TAG, std::strlen(RESULT_TAG)) == 0) {
      r.ok = std::sscanf(line + std::strlen(RESULT_TAG), " ghzd=%lf tested=%lf gmp=%lf segsieve=%lf base=%lf survive=%lf primes=%d",
                         &r.ghzd, &r.tested, &r.gmp, &r.segsieve, &r.base, &r.survive, &r.gpu_sieve_primes) == 7;
      continue;
    }
    if (line[0] != '\n') std::fputs(line, stdout);
  }
  if (pclose(out) != 0) r.ok = false;
  std::fflush(stdout);
  return r;
}

// x mpz_powm against `gmp`, the best rate mpz_powm reached in any of the
// runs: a yardstick common to all rows (each run's own measurement swings
// with the machine's load as much as the pipeline does).
void print_row(const child_result& r, double gmp) {
  if (!r.ok) {
    std::printf("%-22s  (failed)\n", r.label.c_str());
    return;
  }
  std::printf("%-22s %14d %12.2f %14.0f %10.2f %10.2f %9.1f%% %9.1f%% %9.2f%%\n", r.label.c_str(), r.gpu_sieve_primes,
              r.ghzd, r.tested, r.tested / r.gmp, r.tested / gmp, 100 * r.segsieve, 100 * r.base, 100 * r.survive);
}

}  // namespace

int main(int argc, char** argv) {
  const char* child = std::getenv(CHILD_VARIABLE);
  if (child != nullptr) return run_child(argc, argv, std::strcmp(child, "full") == 0);

  // GPUSievePrimes: the first value (default as configured) and the sweep.
  std::vector<std::string> primes;
  if (argc >= 6) {
    std::string list = argv[5];
    for (size_t at = 0; at <= list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      if (comma > at) primes.push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
  }
  if (primes.empty()) primes.push_back(argc >= 5 ? std::to_string(GPU_SIEVE_PRIMES_DEFAULT) : "");
  int child_argc = argc;
  if (argc == 5) child_argc = 6;  // the classes given: pass the default GPUSievePrimes along

  // The default and the AVX2 paths alternate; each keeps its best round
  // (other load only ever slows a round down).
  const char* rounds_setting = std::getenv("TRIFEX_E2E_ROUNDS");
  const int rounds = std::max(1, rounds_setting != nullptr ? std::atoi(rounds_setting) : 2);
  std::vector<child_result> results(2);
  for (int round = 0; round < rounds; ++round) {
    const child_result fast =
        run_child_process("default paths", "", child_argc, argv, primes[0], round == 0 ? "full" : "device");
    const child_result avx2 = run_child_process("AVX2 paths", "TRIFEX_HOST_SIMD=avx2", child_argc, argv, primes[0], "device");
    if (round == 0 || !results[0].ok || (fast.ok && fast.tested > results[0].tested)) results[0] = fast;
    if (round == 0 || !results[1].ok || (avx2.ok && avx2.tested > results[1].tested)) results[1] = avx2;
  }
  for (size_t i = 1; i < primes.size(); ++i) {
    results.push_back(run_child_process("default paths", "", std::max(child_argc, 6), argv, primes[i], "device"));
  }

  double best_gmp = 0;
  for (const child_result& r : results) best_gmp = std::max(best_gmp, r.ok ? r.gmp : 0.0);
  std::printf("\n==== device sieve, each run on the same cores (best of %d rounds for the first two); mpz_powm "
              "measured in each run (own) and best of all runs: %.0f per second ====\n",
              rounds, best_gmp);
  std::printf("%-22s %14s %12s %14s %10s %10s %10s %10s %10s\n", "paths", "GPUSievePrimes", "GHz-days/d", "tested/s",
              "x own gmp", "x best gmp", "SegSieve", "BitToClear", "survivors");
  for (const child_result& r : results) print_row(r, best_gmp);
  const child_result& fast = results[0];
  const child_result& avx2 = results[1];
  if (fast.ok && avx2.ok) {
    std::printf("ratio default / AVX2 paths: GHz-days per day %.2f, candidates tested per second %.2f\n",
                fast.ghzd / avx2.ghzd, fast.tested / avx2.tested);
  }
  for (const child_result& r : results) {
    if (!r.ok) return 1;
  }
  return 0;
}
