#include <cstdio>
#include <cstdlib>

#include "driver/kernel_table.h"
#include "io/progress.h"
#include "kernels/class_pipeline.h"
#include "kernels/exponent_preprocess.h"
#include "kernels/factor_kernels.h"
#include "kernels/gs_shared_memory.h"
#include "kernels/params.h"
#include "platform/device.h"
#include "platform/timer.h"
#include "sieve/gpusieve/gpusieve.h"

namespace trifex {

int gs_survivor_share(int gpu_sieve_primes) {
  // The largest fraction of a block's bits that survives a sieve this deep.
  if (gpu_sieve_primes < 54) return 100;
  if (gpu_sieve_primes <= 309) return 50;
  if (gpu_sieve_primes <= 1845) return 38;
  if (gpu_sieve_primes <= 21813) return 30;
  if (gpu_sieve_primes <= 67893) return 24;
  return 22;
}

int gs_dynamic_shared_bytes(int gpu_sieve_primes, int gpu_sieve_processing_size) {
  return gpu_sieve_processing_size * gs_survivor_share(gpu_sieve_primes) * 4 / 100;
}

int gs_shared_mem_required(int gpu_sieve_primes, int gpu_sieve_processing_size) {
  return gs_dynamic_shared_bytes(gpu_sieve_primes, gpu_sieve_processing_size) + 1024;
}

std::size_t gs_launch_shared_bytes(int gpu_sieve_processing_size) {
  return gs::launch_dynamic_shared_bytes(static_cast<uint32_t>(gpu_sieve_processing_size));
}

namespace {

// Each step reads what the one before it wrote (the inverses, the first
// multiples, the bit array, the result buffer): after a step whose error is
// pending, the next must not run. A device sieve that runs over tables a
// failed launch never filled steps by zero.
bool device_failed() { return device::peek_last_error() != device::success; }

}  // namespace

int process_class_gs(uint64_t k_start, uint64_t k_max, mystuff_t* mystuff, int kernel_id,
                     const device_sieve_driver& sieve) {
  sieve.prepare_exponent(mystuff);
  timer_value class_timer;
  timer_start(&class_timer);

  const factor_kernel_launcher launch = kernel_info_for(kernel_id).launch;
  factor_kernel_args args;
  args.exponent = mystuff->exponent;
  compute_b_preinit(mystuff->exponent, mystuff->bit_min, 32, &args.shiftcount, args.b_preinit);
  args.res = mystuff->d_RES;
  args.bit_max64 = mystuff->bit_min - 63;
  args.bit_array = mystuff->d_sieve_bits;
  args.bits_to_process = static_cast<uint32_t>(mystuff->gpu_sieve_processing_size);

  // The class did not finish when a step failed: no result read-back, no
  // progress line, no factors. The error stays pending, so tf ends the run
  // on it and records nothing of this class.
  if (device_failed() || device::set_bytes(mystuff->d_RES, 0, sizeof(uint32_t)) != device::success) return 0;
  sieve.prepare_base(mystuff, k_start);

  const int shared_mem_required = gs_shared_mem_required(mystuff->gpu_sieve_primes, mystuff->gpu_sieve_processing_size);
  if (mystuff->verbosity >= 3) std::printf("shared_mem_required = %d bytes\n", shared_mem_required);
  if (shared_mem_required > mystuff->max_shared_memory_per_mp) {
    std::printf("ERROR: Not enough shared memory available!\n");
    std::printf("       Need %d bytes\n", shared_mem_required);
    std::printf("       You can lower GPUSieveProcessSize or increase GPUSievePrimes to lower\n");
    std::printf("       the amount of shared memory needed\n");
    std::fflush(nullptr);
    std::exit(1);
  }
  if (device_failed()) return 0;

  const uint64_t size = static_cast<uint64_t>(mystuff->gpu_sieve_size);
  const uint64_t process_size = static_cast<uint64_t>(mystuff->gpu_sieve_processing_size);
  const uint64_t chunk_k_step = size * NUM_CLASSES;
  device::launch_config config;
  config.block.x = THREADS_PER_BLOCK;
  // The survivor share sizes what is required above; a block uses only one
  // collection round of it, and is launched with just that, which every
  // device grants without opt-in.
  config.shared_bytes = gs_launch_shared_bytes(mystuff->gpu_sieve_processing_size);
  int block_count = 0;

  for (uint64_t k = k_start; k <= k_max;) {
    // Candidates of the class from k to k_max (written so that it cannot
    // wrap even when k_max lies near 2^64).
    uint64_t n = (k_max - k) / NUM_CLASSES + 1;
    uint64_t blocks;
    if (n < size) {
      // The last chunk: whole blocks; its candidates beyond k_max are tested
      // like all others.
      blocks = (n + process_size - 1) / process_size;
      n = blocks * process_size;
    } else {
      blocks = size / process_size;
    }
    sieve.run(mystuff, n);
    if (device_failed()) return 0;
    config.grid.x = static_cast<unsigned>(blocks);
    args.k_base = k;
    launch(config, args);
    if (device_failed()) return 0;
    if (device::synchronize() != device::success) return 0;
    block_count += static_cast<int>(blocks);
    // Stops where k + chunk_k_step would pass k_max, also where it would
    // wrap past 2^64.
    if (k_max - k < chunk_k_step) break;
    k += chunk_k_step;
    sieve.prepare_base(mystuff, k);
    if (device_failed()) return 0;
  }

  if (device::copy(mystuff->h_RES, mystuff->d_RES, RESULT_BUFFER_BYTES, device::copy_kind::device_to_host) !=
      device::success) {
    return 0;
  }

  mystuff->grid_count = block_count;
  mystuff->class_time = timer_elapsed_us(&class_timer) / 1000;
  if (mystuff->class_time == 0) mystuff->class_time = 1;
  mystuff->cpu_wait = -2.0f;

  show_progress(mystuff);

  const int count = static_cast<int>(mystuff->h_RES[0]);
  report_class_factors(mystuff, false, count);
  return count;
}

int process_class_gs(uint64_t k_start, uint64_t k_max, mystuff_t* mystuff, int kernel_id) {
  static constexpr device_sieve_driver device_sieve{gpusieve_prepare_exponent, gpusieve_prepare_base, gpusieve_run};
  return process_class_gs(k_start, k_max, mystuff, kernel_id, device_sieve);
}

}  // namespace trifex
