// The hand-written paths of the host device as the user sees them: the name
// of the factor test's and the slice sieve's path for the device name, and
// the one warning about a TRIFEX_HOST_SIMD that cannot be followed. Each
// module chooses its own path (choose_path, choose_sieve_path); this is the
// one place that reports both.
#pragma once

#if defined(TRIFEX_DEVICE_HOST)

#include <string>

#include "kernels/host_native/paths.h"
#include "sieve/gpusieve/gpusieve_host_slice.h"

namespace trifex {

// e.g. "x86-64 AVX-512 IFMA 52-bit Montgomery, slice sieve avx512".
std::string host_paths_name(host_native::arithmetic_path arithmetic, gpusieve::host_slice::sieve_path sieve);

// The whole "WARNING: ..." line (with its newline) for a setting that one of
// the choices did not follow, naming the paths that run instead; empty when
// both followed it.
std::string simd_setting_warning(const char* setting, const host_native::path_choice& arithmetic,
                                 const gpusieve::host_slice::sieve_path_choice& sieve);

}  // namespace trifex

#endif  // TRIFEX_DEVICE_HOST
