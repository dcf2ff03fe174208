// Which arithmetic the factor kernels run on the host device, for the device
// name shown at start-up.
#pragma once

namespace trifex::hostdev {

// A short description: the host-native path that runs (e.g. "x86-64 AVX2 +
// 64-bit Montgomery"), or "portable device arithmetic" in a build that runs
// the GPU code on the host (TRIFEX_HOST_ARITHMETIC=portable).
const char* kernel_arithmetic_name();

}  // namespace trifex::hostdev
