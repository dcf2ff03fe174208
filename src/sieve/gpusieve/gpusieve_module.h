// Internals of the device sieve shared by its set-up, its launches and its
// tests: the module state and, on the host device, both forms of SegSieve.
#pragma once

#include <cstdint>

#if !defined(TRIFEX_DEVICE_CUDA)
#include "sieve/gpusieve/gpusieve_host_slice.h"
#endif

namespace trifex::gpusieve {

// Row count of the tables on the device; forgets the exponent whose inverses
// were computed last. Called by gpusieve_setup.
void set_rows(int rows);
int rows();

#if !defined(TRIFEX_DEVICE_CUDA)
// How SegSieve sieves on the host device: the device's cooperative kernel
// (a slice per block of 256 threads, shared memory, barriers), or one thread
// per block that sieves a few whole slices without barriers or atomics
// (gpusieve_host_slice.h). Both give the same bits.
enum class slice_method { cooperative, host_slices };

// The method gpusieve_run uses in this build: the cooperative kernel with
// TRIFEX_HOST_ARITHMETIC=portable, else one thread per slice.
slice_method default_slice_method();

// Launches SegSieve over `blocks` slices with the given method (the host
// slices with the instructions of `path`) and waits.
void run_segsieve(unsigned blocks, unsigned char* bit_array, const unsigned char* pinfo, unsigned rows,
                  slice_method method, host_slice::sieve_path path = host_slice::running_sieve_path());
#endif

}  // namespace trifex::gpusieve
