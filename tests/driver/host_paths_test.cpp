// The one report of the host device's paths: the name in the device line and
// the one warning for a TRIFEX_HOST_SIMD that the factor test or the slice
// sieve cannot follow, naming what runs instead.
#include <gtest/gtest.h>

#include <string>

#include "driver/host_paths.h"
#include "platform/host/kernel_paths.h"

namespace trifex {
namespace {

using host_native::arithmetic_path;
using sieve_path = gpusieve::host_slice::sieve_path;

TEST(HostPaths, TheWarningNamesTheSettingWhyAndThePathsThatRun) {
  struct warning_case {
    const char* setting;
    host_native::path_choice arithmetic;
    gpusieve::host_slice::sieve_path_choice sieve;
    const char* want;
  };
  const setting_outcome followed = setting_outcome::followed, cpu_lacks = setting_outcome::cpu_lacks,
                        build_lacks = setting_outcome::build_lacks, unknown = setting_outcome::unknown_value;
  const warning_case cases[] = {
      {nullptr, {arithmetic_path::avx512, followed}, {sieve_path::avx512, followed}, ""},
      {"avx2", {arithmetic_path::avx2, followed}, {sieve_path::avx2, followed}, ""},
      // An AVX-512F CPU without IFMA: the sieve follows, the factor test cannot.
      {"avx512",
       {arithmetic_path::avx2, cpu_lacks},
       {sieve_path::avx512, followed},
       "WARNING: TRIFEX_HOST_SIMD=\"avx512\": this CPU cannot run the factor test's avx512 path; using x86-64 AVX2 + "
       "64-bit Montgomery, slice sieve avx512\n"},
      // A clang build on an IFMA CPU.
      {"avx512",
       {arithmetic_path::avx2, build_lacks},
       {sieve_path::avx512, followed},
       "WARNING: TRIFEX_HOST_SIMD=\"avx512\": this build lacks the factor test's avx512 path; using x86-64 AVX2 + "
       "64-bit Montgomery, slice sieve avx512\n"},
      {"avx2",
       {arithmetic_path::scalar, cpu_lacks},
       {sieve_path::scalar, cpu_lacks},
       "WARNING: TRIFEX_HOST_SIMD=\"avx2\": this CPU cannot run the factor test's avx2 path, this CPU cannot run the "
       "slice sieve's avx2 path; using 64-bit Montgomery, slice sieve scalar\n"},
      {"sse",
       {arithmetic_path::avx512, unknown},
       {sieve_path::avx512, unknown},
       "WARNING: TRIFEX_HOST_SIMD=\"sse\" is not scalar, avx2 or avx512; using x86-64 AVX-512 IFMA 52-bit "
       "Montgomery, slice sieve avx512\n"},
  };
  for (const warning_case& c : cases) {
    EXPECT_EQ(simd_setting_warning(c.setting, c.arithmetic, c.sieve), c.want) << (c.setting ? c.setting : "(unset)");
  }
}

// The device line names the paths that this process runs.
TEST(HostPaths, TheDeviceNameNamesThePathsThatRun) {
#if defined(TRIFEX_HOST_NATIVE_ARITHMETIC)
  EXPECT_EQ(hostdev::kernel_paths_name(),
            host_paths_name(host_native::running_path(), gpusieve::host_slice::running_sieve_path()));
#else
  EXPECT_STREQ(hostdev::kernel_paths_name(), "portable device arithmetic");
#endif
}

}  // namespace
}  // namespace trifex
