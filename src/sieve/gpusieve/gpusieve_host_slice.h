// SegSieve's slice on the host device, in one thread: the same bits as the
// cooperative kernel, without barriers or atomics, and shaped for a CPU.
// Called by the host build's SegSieve (gpusieve_kernels.cu) and by tests.
#pragma once

#include <cstdint>

namespace trifex::gpusieve::host_slice {

// Which instructions sieve the rows of primes above 65536.
enum class simd { scalar, avx2 };

// The best the CPU offers, unless TRIFEX_HOST_SIMD=scalar asks for the
// portable path; decided once per process.
simd chosen_simd();

// Sieves the slice that starts at chunk bit `base` (a multiple of 65536)
// into words[0 .. 2047], from the pinfo of `rows` rows with offsets for the
// current chunk.
void sieve_slice(uint32_t* words, const uint32_t* pinfo, int rows, uint32_t base, simd path);

}  // namespace trifex::gpusieve::host_slice
