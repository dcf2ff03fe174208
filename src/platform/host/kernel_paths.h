// Which paths the kernels take on the host device, for the device name shown
// at start-up. The kernels and the sieve sit above this layer, so the name is
// supplied from above: kernel_paths_name is defined by the driver
// (src/driver/host_paths.cpp), which knows both choices.
#pragma once

namespace trifex::hostdev {

// A short description: the factor test's host-native path and the slice
// sieve's (e.g. "x86-64 AVX2 + 64-bit Montgomery, slice sieve avx2"), or
// "portable device arithmetic" in a build that runs the GPU code on the host
// (TRIFEX_HOST_ARITHMETIC=portable).
const char* kernel_paths_name();

}  // namespace trifex::hostdev
