// SegSieve on the host device, in one thread per block: the same bits as the
// cooperative kernel, without barriers or atomics, and shaped for a CPU.
// A host block sieves several consecutive slices: the small primes a span of
// a few slices at a time, the large ones once over the whole block, so that
// their first multiples are found once for all of its slices. Called by
// the host build's SegSieve (gpusieve_kernels.cu) and by tests.
#pragma once

#include <cstdint>

namespace trifex::gpusieve::host_slice {

// Slices one host block sieves at most. Bigger blocks sieve the large
// primes once for more slices (gpusieve_host_slice_span.h), smaller ones
// spread a launch more evenly over the workers: block_slices chooses.
constexpr int SLICES_PER_BLOCK = 32;

// Slices per host block for a launch of `slices` slices on `workers`
// workers: the largest multiple of four up to SLICES_PER_BLOCK whose last
// round of blocks leaves the workers at most a tenth longer than an even
// share would, else four.
int block_slices(unsigned slices, unsigned workers);

// Which instructions sieve: the portable loops, AVX2, AVX-512F.
enum class simd { scalar, avx2, avx512 };

// Whether this CPU (and build) can run a path; scalar always can.
bool simd_available(simd path);

// The path a TRIFEX_HOST_SIMD value asks for ("scalar", "avx2", "avx512")
// when the CPU has it, else the widest the CPU has (setting may be null).
simd choose_simd(const char* setting);

// choose_simd of the environment, decided once per process.
simd chosen_simd();

// "scalar", "avx2", "avx512".
const char* simd_name(simd path);

// Sieves `slices` (1 .. SLICES_PER_BLOCK) consecutive slices from chunk bit
// `base` (a multiple of 65536, base + 65536 * slices <= 2^31) into
// words[0 .. 2048 * slices - 1], from the pinfo of `rows` rows with offsets
// for the current chunk.
void sieve_slices(uint32_t* words, const uint32_t* pinfo, int rows, uint32_t base, int slices, simd path);

}  // namespace trifex::gpusieve::host_slice
