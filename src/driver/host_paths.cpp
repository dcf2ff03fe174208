/*
 * Builds the display name of the factor-test and slice-sieve paths in use on the host device, and
 * a warning when either module did not follow the SIMD setting. kernel_paths_name passes both
 * modules' running choices through simd_setting_warning and host_paths_name, prints a non-empty
 * warning and returns the name. Without native arithmetic it returns a fixed text instead.
 */
#include "driver/host_paths.h"

#if defined(TRIFEX_DEVICE_HOST)

#include <cstdio>

#include "platform/host/kernel_paths.h"
#include "platform/simd_setting.h"

namespace trifex {

namespace {

// Why one module did not follow a path name, or empty.
std::string refusal(setting_outcome outcome, const char* module, const char* setting) {
  switch (outcome) {
    case setting_outcome::cpu_lacks:
      return std::string("this CPU cannot run ") + module + " " + setting + " path";
    case setting_outcome::build_lacks:
      return std::string("this build lacks ") + module + " " + setting + " path";
    // Neither outcome yields a reason: simd_setting_warning handles unknown_value itself before it
    // calls this.
    case setting_outcome::followed:
    case setting_outcome::unknown_value:
      break;
  }
  return "";
}

}  // namespace

std::string host_paths_name(host_native::arithmetic_path arithmetic, gpusieve::host_slice::sieve_path sieve) {
  return std::string(host_native::path_name(arithmetic)) + ", slice sieve " +
         gpusieve::host_slice::sieve_path_name(sieve);
}

std::string simd_setting_warning(const char* setting, const host_native::path_choice& arithmetic,
                                 const gpusieve::host_slice::sieve_path_choice& sieve) {
  const std::string using_paths = "; using " + host_paths_name(arithmetic.path, sieve.path) + "\n";
  // A null setting is shown as empty quotes, since appending a null pointer to a std::string is
  // undefined.
  const std::string quoted = std::string("WARNING: TRIFEX_HOST_SIMD=\"") + (setting ? setting : "") + "\"";
  if (arithmetic.outcome == setting_outcome::unknown_value || sieve.outcome == setting_outcome::unknown_value) {
    return quoted + " is not scalar, avx2 or avx512" + using_paths;
  }
  // refusal appends setting unchecked, so it must not be null when an outcome is cpu_lacks or
  // build_lacks.
  const std::string test = refusal(arithmetic.outcome, "the factor test's", setting);
  const std::string slices = refusal(sieve.outcome, "the slice sieve's", setting);
  if (test.empty() && slices.empty()) return "";
  // A lone reason stands by itself; two are joined by a comma, the factor test's first.
  const std::string why = test.empty() ? slices : slices.empty() ? test : test + ", " + slices;
  return quoted + ": " + why + using_paths;
}

}  // namespace trifex

namespace trifex::hostdev {

#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC)
// The name and the warning come from the very choices the two modules run.
const char* kernel_paths_name() {
  // The static initialiser runs once, so the warning prints at most once and the returned pointer
  // stays valid until static destruction at exit.
  static const std::string name = [] {
    const host_native::path_choice& arithmetic = host_native::running_path_choice();
    const gpusieve::host_slice::sieve_path_choice& sieve = gpusieve::host_slice::running_sieve_path_choice();
    const std::string warning = simd_setting_warning(simd_setting(), arithmetic, sieve);
    if (!warning.empty()) {
      std::fputs(warning.c_str(), stdout);
      std::fflush(stdout);
    }
    return host_paths_name(arithmetic.path, sieve.path);
  }();
  return name.c_str();
}
#else
// The kernels and the sieve run the device code as a GPU runs it.
const char* kernel_paths_name() { return "portable device arithmetic"; }
#endif

}  // namespace trifex::hostdev

#endif  // TRIFEX_DEVICE_HOST
