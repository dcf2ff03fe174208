// The class pipelines: one residue class of one stage, sieved and tested.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/mystuff.h"

namespace trifex {

// Host-sieve pipeline for kernel ids 1-9. The host sieve must have been
// prepared for the class (host_sieve_prepare_class). While the device tests
// filled candidate buffers on several streams, the host sieves the next ones.
// Returns the number of factors the class reported (may exceed ten).
int process_class(uint64_t k_start, uint64_t k_max, mystuff_t* mystuff, int kernel_id);

// The device sieve as the device-sieve pipeline drives it: gpusieve_prepare_exponent,
// gpusieve_prepare_base and gpusieve_run in the program; tests and benchmarks
// put bit patterns of their own or timers there.
struct device_sieve_driver {
  // Makes the sieve ready for mystuff->exponent.
  void (*prepare_exponent)(mystuff_t* mystuff);
  // Bit j of the next run stands for k + j * NUM_CLASSES.
  void (*prepare_base)(mystuff_t* mystuff, uint64_t k);
  // Fills at least the first min(n, gpu_sieve_size) bits of d_sieve_bits
  // (whole 65536-bit slices) and has finished when it returns.
  void (*run)(mystuff_t* mystuff, uint64_t n);
};

// Device-sieve pipeline for kernel ids 10-17: the class's k range in chunks
// of gpu_sieve_size candidates, each sieved into d_sieve_bits and tested by
// one grid of blocks of gpu_sieve_processing_size bits, all on the default
// stream, one after the other. Ends the program (exit status 1) when the
// device has too little shared memory for the kernel's blocks. Returns the
// number of factors the class reported (may exceed ten).
int process_class_gs(uint64_t k_start, uint64_t k_max, mystuff_t* mystuff, int kernel_id);
// The same with the sieve given.
int process_class_gs(uint64_t k_start, uint64_t k_max, mystuff_t* mystuff, int kernel_id,
                     const device_sieve_driver& sieve);

// Percent of a block's bits that may survive a device sieve over
// gpu_sieve_primes primes; the dynamic shared memory (bytes) each
// device-sieve kernel block gets for its survivors, 4 bytes each; and what a
// block needs of the device's shared memory in all (1024 bytes more).
int gs_survivor_share(int gpu_sieve_primes);
int gs_dynamic_shared_bytes(int gpu_sieve_primes, int gpu_sieve_processing_size);
int gs_shared_mem_required(int gpu_sieve_primes, int gpu_sieve_processing_size);
// The dynamic shared memory a device-sieve kernel block is launched with: the
// one collection round the kernels use (gs_shared_memory.h), never more than
// gs_dynamic_shared_bytes and within what every device grants without opt-in.
std::size_t gs_launch_shared_bytes(int gpu_sieve_processing_size);

// After a class with a measured host wait (cpu_wait >= 0): more sieve primes
// when the host waited more than 6 % of the class time, fewer below 2 %,
// within sieve_primes_min .. sieve_primes_upper_limit; never in the start-up
// self-test.
void tune_sieve_primes(mystuff_t* mystuff);

// Reports the factors the class left in h_RES: up to ten with their value,
// then one call with the count when there were ten or more; nothing while a
// device error is pending (h_RES cannot be trusted then).
void report_class_factors(mystuff_t* mystuff, bool words24, int count);

}  // namespace trifex
