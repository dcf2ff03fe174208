// The arithmetic paths behind find_divisors and the one place that picks one.
#pragma once

#include <cstdint>

namespace trifex::host_native {

enum class arithmetic_path { scalar, avx2 };

// Portable: 64-bit Montgomery in one word (q < 2^64) and two words.
void find_divisors_scalar(uint32_t exponent, const unsigned __int128* q, int n, uint8_t* divides);
#if defined(__x86_64__)
// AVX2 lanes of 26-bit limbs interleaved with scalar candidates; callable only
// on a CPU with AVX2.
void find_divisors_avx2(uint32_t exponent, const unsigned __int128* q, int n, uint8_t* divides);
#endif

// simd_setting is the value of TRIFEX_HOST_SIMD (null when unset): "scalar"
// forces the portable path, anything else lets the CPU decide.
arithmetic_path choose_path(const char* simd_setting, bool cpu_has_avx2);
// AVX2 and BMI2, all the AVX2 path needs; false on other CPU families.
bool cpu_has_avx2();
// The path of this process, chosen once.
arithmetic_path running_path();
const char* path_name(arithmetic_path path);
void find_divisors_on(arithmetic_path path, uint32_t exponent, const unsigned __int128* q, int n,
                      uint8_t* divides);

}  // namespace trifex::host_native
