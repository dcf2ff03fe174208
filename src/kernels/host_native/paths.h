// The arithmetic paths behind find_divisors and the one place that picks one.
#pragma once

#include <cstdint>

#include "platform/simd_setting.h"

#include "kernels/host_native/host_native.h"

// The IFMA path's arithmetic templates call the AVX-512 lane operations from
// code without the AVX-512 target and rely on gcc's flatten to inline them
// into entry points that have it; clang refuses such calls (they would change
// the ABI if not inlined), so a clang build has no IFMA path.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TRIFEX_HOST_IFMA 1
#endif

namespace trifex::host_native {

enum class arithmetic_path { scalar, avx2, avx512 };

// Portable: 64-bit Montgomery in one word (q < 2^64) and two words.
void find_divisors_scalar(uint32_t exponent, const unsigned __int128* q, int n, uint8_t* divides);
#if defined(__x86_64__)
// AVX2 lanes of 30-bit limbs interleaved with scalar candidates; callable only
// on a CPU with AVX2 and BMI2. With scalar_below_2_64 the q below 2^64 take
// the scalar one-word groups instead of the mixed ones.
void find_divisors_avx2(uint32_t exponent, const unsigned __int128* q, int n, uint8_t* divides,
                        bool scalar_below_2_64);
#endif
#if defined(TRIFEX_HOST_IFMA)
// AVX-512 IFMA lanes of 52-bit limbs; callable only on a CPU with
// AVX-512F/VL/DQ/BW, IFMA and BMI2.
void find_divisors_avx512(uint32_t exponent, const unsigned __int128* q, int n, uint8_t* divides);
void find_divisors_on_line_avx512(uint32_t exponent, const candidate_line& line, const uint32_t* offsets, int n,
                                  uint8_t* divides);
void find_divisors_in_bits_avx512(uint32_t exponent, const candidate_line& line, const uint32_t* words,
                                  uint32_t word_count, uint32_t first_offset, divisor_sink found, void* context);
#endif

// What the dispatch needs to know of the CPU and the build.
struct cpu_features {
  bool avx2 = false;         // AVX2 and BMI2: all the AVX2 path needs
  bool avx512_ifma = false;  // AVX-512F/VL/DQ/BW, IFMA and BMI2
  unsigned amd_family = 0;   // the family of an AMD CPU, 0 on others
  bool ifma_built = true;    // the build has the IFMA path (TRIFEX_HOST_IFMA)
  bool avx512_vbmi2 = false;  // AVX-512F/VL/BW, VBMI2 and BMI2: the IFMA path's faster bit decoder
};
cpu_features this_cpu();
bool cpu_has_avx2();
bool cpu_has_avx512_ifma();
bool cpu_has_avx512_vbmi2();

using path_choice = setting_choice<arithmetic_path>;
// simd_setting is the value of TRIFEX_HOST_SIMD (null or empty when unset):
// "scalar", "avx2" or "avx512" forces that path where the CPU and the build
// have it; otherwise, and for any other value, the widest path they have.
// Pure: whoever reports the setting warns about the outcome.
path_choice choose_path(const char* simd_setting, const cpu_features& cpu);
// The choice of this process: choose_path of the setting and this CPU, once;
// running_path is its path.
const path_choice& running_path_choice();
arithmetic_path running_path();
// "x86-64 AVX-512 IFMA 52-bit Montgomery", ...: the device name's words.
const char* path_name(arithmetic_path path);
// "scalar", "avx2", "avx512": the setting's words.
const char* path_setting_name(arithmetic_path path);
void find_divisors_on(arithmetic_path path, uint32_t exponent, const unsigned __int128* q, int n,
                      uint8_t* divides);
// find_divisors_on_line and find_divisors_in_bits on a given path (find_divisors_line.cpp).
void find_divisors_on_line_on(arithmetic_path path, uint32_t exponent, const candidate_line& line,
                              const uint32_t* offsets, int n, uint8_t* divides);
void find_divisors_in_bits_on(arithmetic_path path, uint32_t exponent, const candidate_line& line,
                              const uint32_t* words, uint32_t word_count, uint32_t first_offset, divisor_sink found,
                              void* context);

}  // namespace trifex::host_native
