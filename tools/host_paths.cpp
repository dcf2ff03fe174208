// Prints the paths this build takes on this CPU when TRIFEX_HOST_SIMD is
// unset, one line per module in the setting's words, e.g.
//   factor test avx512
//   slice sieve avx512
// for scripts (CI) that ask which paths a forced setting would add.
#include <cstdio>

#include "kernels/host_native/paths.h"
#include "sieve/gpusieve/gpusieve_host_slice.h"

int main() {
  namespace host_slice = trifex::gpusieve::host_slice;
  const trifex::host_native::path_choice test =
      trifex::host_native::choose_path(nullptr, trifex::host_native::this_cpu());
  const host_slice::sieve_path_choice sieve = host_slice::choose_sieve_path(nullptr, host_slice::this_cpu_sieve_features());
  std::printf("factor test %s\nslice sieve %s\n", trifex::host_native::path_setting_name(test.path), host_slice::sieve_path_name(sieve.path));
  return 0;
}
