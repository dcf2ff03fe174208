// The one place that picks the host-native arithmetic: by CPU features, once
// per process, unless TRIFEX_HOST_SIMD=scalar forces the portable path.
#include <cstdlib>
#include <cstring>

#include "kernels/host_native/host_native.h"
#include "kernels/host_native/paths.h"

namespace trifex::host_native {

bool cpu_has_avx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // The AVX2 path's scalar candidates use BMI2's flag-free multiplies.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

arithmetic_path choose_path(const char* simd_setting, bool has_avx2) {
  if (simd_setting != nullptr && std::strcmp(simd_setting, "scalar") == 0) return arithmetic_path::scalar;
  return has_avx2 ? arithmetic_path::avx2 : arithmetic_path::scalar;
}

arithmetic_path running_path() {
  static const arithmetic_path path = choose_path(std::getenv("TRIFEX_HOST_SIMD"), cpu_has_avx2());
  return path;
}

const char* path_name(arithmetic_path path) {
  switch (path) {
    case arithmetic_path::avx2:
      return "x86-64 AVX2 + 64-bit Montgomery";
    case arithmetic_path::scalar:
      break;
  }
  return "64-bit Montgomery";
}

void find_divisors_on(arithmetic_path path, uint32_t exponent, const unsigned __int128* q, int n,
                      uint8_t* divides) {
#if defined(__x86_64__)
  if (path == arithmetic_path::avx2) {
    find_divisors_avx2(exponent, q, n, divides);
    return;
  }
#endif
  (void)path;
  find_divisors_scalar(exponent, q, n, divides);
}

void find_divisors(uint32_t exponent, const unsigned __int128* q, int n, uint8_t* divides) {
  find_divisors_on(running_path(), exponent, q, n, divides);
}

const char* arithmetic_name() { return path_name(running_path()); }

}  // namespace trifex::host_native
