// Throughput of the device sieve's SegSieve alone on the host device: sieved
// bits per second of wall time (all workers) and per CPU-second of the
// process (what one worker sieves per second of its own time, which a busy
// machine does not distort), and the candidates it leaves for the factor
// kernels per worker-second (bits times the share that survives), for full
// 64 Mi-bit chunks of one class of a typical assignment, at several
// GPUSievePrimes settings; the one-thread slices with each instruction set
// the CPU has, and the cooperative kernel (what a GPU runs) for comparison.
// Each figure is the best of a few alternating rounds. The last columns
// put one worker's sieve beside a factor kernel that tests a given number of
// candidates per second on the same core: the class candidates both together
// get through per core-second (sieved, and tested if they survive: the
// progress), the candidates tested per core-second, and the sieve's share
// of that core's time.
//
// The sieve's cost is also given in CPU cycles per class candidate (per bit
// of the chunk, before sieving) at the clock the device reports, so that
// machines with other factor tests can compare.
//
// usage: trifex_bench_gpusieve [seconds per setting and method, default 2
//                               [factor kernel M candidates per second per core, default 110
//                                [GPUSievePrimes values, comma-separated, default a range of seven
//                                 [only this path of the slices: scalar, avx2 or avx512]]]]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "driver/mystuff.h"
#include "kernels/params.h"
#include "platform/device.h"
#include "sieve/gpusieve/gpusieve.h"
#include "sieve/gpusieve/gpusieve_host_slice.h"
#include "sieve/gpusieve/gpusieve_layout.h"
#include "sieve/gpusieve/gpusieve_module.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// CPU time of all threads of the process.
double process_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

// One way of running SegSieve: the one-thread slices with a path, or the
// cooperative kernel.
struct method_run {
  trifex::gpusieve::slice_method method;
  trifex::gpusieve::host_slice::sieve_path path;
  std::string name;
  double busy = 0, cpu = 0, bits = 0, best_wall = 0, best_cpu = 0;
};

int main(int argc, char** argv) {
  using namespace trifex;
  namespace host_slice = gpusieve::host_slice;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const double kernel_rate = 1e6 * (argc > 2 ? std::atof(argv[2]) : 110.0);
  std::vector<int> requests = {0, 5000, 20000, 40000, 82486, 200000, 1075000};
  if (argc > 3) {
    requests.clear();
    for (const char* at = argv[3];;) {
      char* end = nullptr;
      const long request = std::strtol(at, &end, 10);
      if (end == at) break;
      requests.push_back(static_cast<int>(request));
      if (*end != ',') break;
      at = end + 1;
    }
  }
  constexpr int ROUNDS = 4;
  constexpr uint32_t exponent = 66362159;
  constexpr uint64_t k_min = 8895066393780ULL;  // bit level 70, a multiple of 420 and 4620
  device::properties props;
  device::get_device_properties(&props, 0);
  const int workers = props.multiprocessor_count;
  const double clock_hz = 1e3 * props.clock_rate_khz;

  std::printf("device sieve: M%u near 2^70, %d classes, chunks of 64 Mi bits, %d workers, default slices %s\n\n",
              exponent, NUM_CLASSES, workers, host_slice::sieve_path_name(host_slice::running_sieve_path()));
  std::printf("beside a factor kernel of %.0f M candidates per second per core; cycles at %.0f MHz\n\n",
              kernel_rate / 1e6, clock_hz / 1e6);
  std::printf("GPUSievePrimes  method             base ms  chunks  Gbits/s  Mbits per  cycles per  survivors  M survivors per"
              "  beside the kernel, per core-second:\n");
  std::printf("                                                            worker-second   class cand.          worker-second"
              "  M class cand.  M tested  sieve share\n");
  for (int request : requests) {
    mystuff_t mystuff;
    mystuff.verbosity = 0;
    mystuff.gpu_sieve_primes = request;
    mystuff.gpu_sieve_size = 64 << 20;
    gpusieve_setup(&mystuff);
    mystuff.exponent = exponent;
    gpusieve_prepare_exponent(&mystuff);
    unsigned char* bit_array = reinterpret_cast<unsigned char*>(mystuff.d_sieve_bits);

    std::vector<method_run> runs;
    const std::string only = argc > 4 ? argv[4] : "";
    for (host_slice::sieve_path path : {host_slice::sieve_path::avx512, host_slice::sieve_path::avx2, host_slice::sieve_path::scalar}) {
      if (host_slice::sieve_path_runs(path, host_slice::this_cpu_sieve_features()) &&
          (only.empty() || only == host_slice::sieve_path_name(path))) {
        runs.push_back({gpusieve::slice_method::host_slices, path, std::string("one thread ") + host_slice::sieve_path_name(path)});
      }
    }
    if (only.empty()) runs.push_back({gpusieve::slice_method::cooperative, host_slice::sieve_path::scalar, "cooperative"});

    // The share of a chunk that survives (the same for every method).
    gpusieve_prepare_base(&mystuff, k_min + 1);
    gpusieve::run_segsieve(1024, bit_array, mystuff.d_pinfo, static_cast<unsigned>(gpusieve::rows()),
                           gpusieve::slice_method::host_slices);
    std::vector<uint32_t> words(1u << 21);
    device::copy(words.data(), mystuff.d_sieve_bits, 4 * words.size(), device::copy_kind::device_to_host);
    double set = 0;
    for (uint32_t w : words) set += __builtin_popcount(w);
    const double share = set / (32.0 * words.size());

    uint64_t k = k_min + 1;
    const auto base_start = clock_type::now();
    gpusieve_prepare_base(&mystuff, k);
    const double base_ms = 1000.0 * seconds_since(base_start);
    int chunks_total = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      for (method_run& run : runs) {
        const bool cooperative = run.method == gpusieve::slice_method::cooperative;
        // The cooperative kernel is slow on the host: a sixteenth of a chunk.
        const unsigned blocks = (cooperative ? 4u << 20 : 64u << 20) / gpusieve::SLICE_BITS;
        double busy = 0, cpu = 0, bits = 0;
        while (busy < seconds / ROUNDS) {
          const auto start = clock_type::now();
          const double cpu_start = process_cpu_seconds();
          gpusieve::run_segsieve(blocks, bit_array, mystuff.d_pinfo, static_cast<unsigned>(gpusieve::rows()),
                                 run.method, run.path);
          busy += seconds_since(start);
          cpu += process_cpu_seconds() - cpu_start;
          bits += static_cast<double>(blocks) * gpusieve::SLICE_BITS;
          ++chunks_total;
          k += static_cast<uint64_t>(blocks) * gpusieve::SLICE_BITS * NUM_CLASSES;
          gpusieve_prepare_base(&mystuff, k);
        }
        run.bits += bits;
        if (bits / busy > run.best_wall) run.best_wall = bits / busy;
        if (bits / cpu > run.best_cpu) run.best_cpu = bits / cpu;
      }
    }
    for (const method_run& run : runs) {
      // Core-seconds per class candidate: sieving its bit, and testing it
      // if it survives.
      const double sieve_time = 1.0 / run.best_cpu;
      const double both = sieve_time + share / kernel_rate;
      std::printf("%14d  %-17s  %7.2f  %6.1f  %7.2f  %13.0f  %10.3f  %8.2f%%  %13.1f  %13.1f  %8.1f  %10.1f%%\n",
                  mystuff.gpu_sieve_primes, run.name.c_str(), base_ms, run.bits / (64.0 * 1048576),
                  run.best_wall / 1e9, run.best_cpu / 1e6, clock_hz / run.best_cpu, 100.0 * share, run.best_cpu * share / 1e6, 1e-6 / both,
                  1e-6 * share / both, 100.0 * sieve_time / both);
    }
    gpusieve_release(&mystuff);
  }
  return 0;
}
