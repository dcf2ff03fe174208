// The one place that picks the host-native arithmetic: by CPU features, once
// per process, unless TRIFEX_HOST_SIMD forces a path the CPU has.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "kernels/host_native/host_native.h"
#include "kernels/host_native/paths.h"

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
#if defined(TRIFEX_HOST_IFMA)
  cpu.avx512_ifma = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma") &&
                    __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512bw") && bmi2;
#endif
  cpu.amd_family = amd_family();
#endif
  return cpu;
}

bool cpu_has_avx2() { return this_cpu().avx2; }
bool cpu_has_avx512_ifma() { return this_cpu().avx512_ifma; }

path_choice choose_path(const char* simd_setting, const cpu_features& cpu) {
  path_choice choice;
  choice.path = cpu.avx512_ifma ? arithmetic_path::avx512 : cpu.avx2 ? arithmetic_path::avx2 : arithmetic_path::scalar;
  if (simd_setting == nullptr || *simd_setting == '\0') return choice;
  struct named_path {
    const char* name;
    arithmetic_path path;
    bool available;
  };
  const named_path paths[] = {{"scalar", arithmetic_path::scalar, true},
                              {"avx2", arithmetic_path::avx2, cpu.avx2},
                              {"avx512", arithmetic_path::avx512, cpu.avx512_ifma}};
  for (const named_path& p : paths) {
    if (std::strcmp(simd_setting, p.name) != 0) continue;
    if (p.available) {
      choice.path = p.path;
      return choice;
    }
    choice.warning = std::string("WARNING: TRIFEX_HOST_SIMD=\"") + simd_setting +
                     "\": this CPU cannot run that path; using " + path_name(choice.path) + "\n";
    return choice;
  }
  choice.warning = std::string("WARNING: TRIFEX_HOST_SIMD=\"") + simd_setting +
                   "\" is not scalar, avx2 or avx512; using " + path_name(choice.path) + "\n";
  return choice;
}

arithmetic_path running_path() {
  static const arithmetic_path path = [] {
    const path_choice choice = choose_path(std::getenv("TRIFEX_HOST_SIMD"), this_cpu());
    if (!choice.warning.empty()) {
      std::fputs(choice.warning.c_str(), stdout);
      std::fflush(stdout);
    }
    return choice.path;
  }();
  return path;
}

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

const char* arithmetic_name() { return path_name(running_path()); }

}  // namespace trifex::host_native
