// SegSieve on the host device, in one thread per block: the same bits as the
// cooperative kernel, without barriers or atomics, and shaped for a CPU.
// A host block sieves several consecutive slices: the small primes a span of
// a few slices at a time, the large ones once over the whole block, so that
// their first multiples are found once for all of its slices. Called by
// the host build's SegSieve (gpusieve_kernels.cu) and by tests.
#pragma once

#include <cstdint>

#include "platform/simd_setting.h"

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

// Which instructions sieve: the portable loops, AVX2, AVX-512F and BW.
enum class sieve_path { scalar, avx2, avx512 };

// What the choice needs to know of the CPU and the build.
struct sieve_features {
  bool avx2 = false;
  bool avx512 = false;  // AVX-512F and BW
  bool x86_64_paths_built = true;  // an x86-64 build, which has the AVX2 and AVX-512 paths
};
sieve_features this_cpu_sieve_features();

// Whether a CPU and build with these features can run a path; scalar always.
bool sieve_path_runs(sieve_path path, const sieve_features& cpu);

using sieve_path_choice = setting_choice<sieve_path>;
// setting is the value of TRIFEX_HOST_SIMD (null or empty when unset):
// "scalar", "avx2" or "avx512" picks that path where the CPU and the build
// have it; otherwise, and for any other value, the widest path they have.
// Pure: whoever reports the setting warns about the outcome.
sieve_path_choice choose_sieve_path(const char* setting, const sieve_features& cpu);

// The choice of this process: choose_sieve_path of the setting and this CPU,
// once; running_sieve_path is its path.
const sieve_path_choice& running_sieve_path_choice();
sieve_path running_sieve_path();

// "scalar", "avx2", "avx512".
const char* sieve_path_name(sieve_path path);

// Sieves `slices` (1 .. SLICES_PER_BLOCK) consecutive slices from chunk bit
// `base` (a multiple of 65536, base + 65536 * slices <= 2^31) into
// words[0 .. 2048 * slices - 1], from the pinfo of `rows` rows with offsets
// for the current chunk.
void sieve_slices(uint32_t* words, const uint32_t* pinfo, int rows, uint32_t base, int slices, sieve_path path);

}  // namespace trifex::gpusieve::host_slice
