// The one place that picks the host-native arithmetic: by CPU features and
// what the build has, once per process, unless TRIFEX_HOST_SIMD forces a path
// that both have.
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "kernels/host_native/host_native.h"
#include "kernels/host_native/paths.h"
#include "platform/simd_setting.h"

namespace trifex::host_native {

namespace {

#if defined(__x86_64__)
unsigned amd_family() {
  __builtin_cpu_init();
  if (!__builtin_cpu_is("amd")) return 0;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  const unsigned base = (eax >> 8) & 0xF;
  return base == 0xF ? base + ((eax >> 20) & 0xFF) : base;
}
#endif

// On AMD family 26 (Zen 5) the scalar path tests q below 2^64 faster than the
// AVX2 path's mixed groups (46-50 against 33-36 M/s on one core, side by
// side), whose shape was tuned on Zen 3, where the mixed groups win. Only
// that family is measured; other CPUs keep the shape they were tuned with.
bool avx2_scalar_below_2_64() {
  static const bool scalar = this_cpu().amd_family == 26;
  return scalar;
}

}  // namespace

cpu_features this_cpu() {
  cpu_features cpu;
#if defined(__x86_64__)
  __builtin_cpu_init();
  // The SIMD paths' scalar candidates and setup use BMI2's flag-free multiplies.
  const bool bmi2 = __builtin_cpu_supports("bmi2");
  cpu.avx2 = __builtin_cpu_supports("avx2") && bmi2;
  cpu.avx512_ifma = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma") &&
                    __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512bw") && bmi2;
  cpu.avx512_vbmi2 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                     __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") && bmi2;
  cpu.amd_family = amd_family();
#endif
#if !defined(TRIFEX_HOST_IFMA)
  cpu.ifma_built = false;
#endif
  return cpu;
}

bool cpu_has_avx2() { return this_cpu().avx2; }
bool cpu_has_avx512_vbmi2() { return this_cpu().avx512_vbmi2; }
bool cpu_has_avx512_ifma() {
  const cpu_features cpu = this_cpu();
  return cpu.avx512_ifma && cpu.ifma_built;
}

static_assert(static_cast<int>(arithmetic_path::scalar) == 0 && static_cast<int>(arithmetic_path::avx2) == 1 &&
                  static_cast<int>(arithmetic_path::avx512) == 2,
              "the setting's order of paths");

path_choice choose_path(const char* simd_setting, const cpu_features& cpu) {
  const bool ifma = cpu.avx512_ifma && cpu.ifma_built;
  const arithmetic_path widest =
      ifma ? arithmetic_path::avx512 : cpu.avx2 ? arithmetic_path::avx2 : arithmetic_path::scalar;
  return follow_setting(simd_setting, widest, [&](arithmetic_path path) {
    switch (path) {
      case arithmetic_path::avx512:
        return ifma ? setting_outcome::followed : cpu.ifma_built ? setting_outcome::cpu_lacks : setting_outcome::build_lacks;
      case arithmetic_path::avx2:
        return cpu.avx2 ? setting_outcome::followed : setting_outcome::cpu_lacks;
      case arithmetic_path::scalar:
        break;
    }
    return setting_outcome::followed;
  });
}

const path_choice& running_path_choice() {
  static const path_choice choice = choose_path(simd_setting(), this_cpu());
  return choice;
}

arithmetic_path running_path() { return running_path_choice().path; }

const char* path_name(arithmetic_path path) {
  switch (path) {
    case arithmetic_path::avx512:
      return "x86-64 AVX-512 IFMA 52-bit Montgomery";
    case arithmetic_path::avx2:
      return "x86-64 AVX2 + 64-bit Montgomery";
    case arithmetic_path::scalar:
      break;
  }
  return "64-bit Montgomery";
}

const char* path_setting_name(arithmetic_path path) { return simd_setting_word(path); }

void find_divisors_on(arithmetic_path path, uint32_t exponent, const unsigned __int128* q, int n,
                      uint8_t* divides) {
#if defined(TRIFEX_HOST_IFMA)
  if (path == arithmetic_path::avx512) {
    find_divisors_avx512(exponent, q, n, divides);
    return;
  }
#endif
#if defined(__x86_64__)
  if (path == arithmetic_path::avx2) {
    find_divisors_avx2(exponent, q, n, divides, avx2_scalar_below_2_64());
    return;
  }
#endif
  (void)path;
  find_divisors_scalar(exponent, q, n, divides);
}

void find_divisors(uint32_t exponent, const unsigned __int128* q, int n, uint8_t* divides) {
  find_divisors_on(running_path(), exponent, q, n, divides);
}

}  // namespace trifex::host_native
