// Throughput of the device sieve's SegSieve alone on the host device: sieved
// bits per second of wall time (all workers) and per CPU-second of the
// process (what one worker sieves per second of its own time, which a busy
// machine does not distort), for full 64 Mi-bit chunks of one class of a
// typical assignment, at several GPUSievePrimes settings; the cooperative
// kernel (what a GPU runs) for comparison.
//
// usage: trifex_bench_gpusieve [seconds per setting, default 2]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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

int main(int argc, char** argv) {
  using namespace trifex;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  constexpr uint32_t exponent = 66362159;
  constexpr uint64_t k_min = 8895066393780ULL;  // bit level 70, a multiple of 420 and 4620
  device::properties props;
  device::get_device_properties(&props, 0);
  const int workers = props.multiprocessor_count;
  const char* simd = gpusieve::host_slice::chosen_simd() == gpusieve::host_slice::simd::avx2 ? "AVX2" : "scalar";

  std::printf("device sieve: M%u near 2^70, %d classes, chunks of 64 Mi bits, %d workers, %s slices\n\n", exponent,
              NUM_CLASSES, workers, simd);
  std::printf("GPUSievePrimes  method       base ms  chunks  Gbits/s  Mbits per worker-second\n");
  for (int request : {0, 5000, 82486, 200000, 1075000}) {
    mystuff_t mystuff;
    mystuff.verbosity = 0;
    mystuff.gpu_sieve_primes = request;
    mystuff.gpu_sieve_size = 64 << 20;
    gpusieve_setup(&mystuff);
    mystuff.exponent = exponent;
    gpusieve_prepare_exponent(&mystuff);
    for (gpusieve::slice_method method : {gpusieve::slice_method::host_slices, gpusieve::slice_method::cooperative}) {
      const bool cooperative = method == gpusieve::slice_method::cooperative;
      // The cooperative kernel is slow on the host: a sixteenth of a chunk.
      const unsigned blocks = (cooperative ? 4u << 20 : 64u << 20) / gpusieve::SLICE_BITS;
      uint64_t k = k_min + 1;
      const auto base_start = clock_type::now();
      gpusieve_prepare_base(&mystuff, k);
      const double base_ms = 1000.0 * seconds_since(base_start);
      int chunks = 0;
      double busy = 0, cpu = 0;
      while (busy < seconds) {
        const auto start = clock_type::now();
        const double cpu_start = process_cpu_seconds();
        gpusieve::run_segsieve(blocks, reinterpret_cast<unsigned char*>(mystuff.d_sieve_bits), mystuff.d_pinfo,
                               static_cast<unsigned>(gpusieve::rows()), method);
        busy += seconds_since(start);
        cpu += process_cpu_seconds() - cpu_start;
        ++chunks;
        k += static_cast<uint64_t>(blocks) * gpusieve::SLICE_BITS * NUM_CLASSES;
        gpusieve_prepare_base(&mystuff, k);
      }
      const double bits = static_cast<double>(blocks) * gpusieve::SLICE_BITS * chunks;
      std::printf("%14d  %-11s  %7.2f  %6d  %7.2f  %8.0f\n", mystuff.gpu_sieve_primes,
                  cooperative ? "cooperative" : "one thread", base_ms, chunks, bits / busy / 1e9, bits / cpu / 1e6);
    }
    gpusieve_release(&mystuff);
  }
  return 0;
}
