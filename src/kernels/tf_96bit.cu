// trifex_75 and trifex_95, the 32-bit-limb kernels of the host-sieve
// pipeline, and their launch functions: one arithmetic (tf_96bit.cuh)
// instantiated for q' below 2^76 and below 2^96.
#include <cstdint>

#include "kernels/factor_kernels.h"
#include "kernels/tf_96bit.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {

// Thread t tests k = k_base + k_tab[t] * NUM_CLASSES (with the threads up to
// t + TRIFEX_LANES - 1 when one call runs several lanes).
__global__ void __launch_bounds__(256) trifex_75(uint32_t exponent, int96 k_base, const uint32_t* k_tab,
                                                 int shiftcount, int192 b_preinit, uint32_t* res) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  tf96::test_candidates<75, TRIFEX_LANES>(exponent, k_base, k_tab + t, shiftcount, b_preinit, res);
}

__global__ void __launch_bounds__(256) trifex_95(uint32_t exponent, int96 k_base, const uint32_t* k_tab,
                                                 int shiftcount, int192 b_preinit, uint32_t* res) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  tf96::test_candidates<95, TRIFEX_LANES>(exponent, k_base, k_tab + t, shiftcount, b_preinit, res);
}

void launch_trifex_75(const device::launch_config& config, uint32_t exponent, int96 k_base,
                      const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res) {
  TRIFEX_LAUNCH_LANES(trifex_75, config, exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

void launch_trifex_95(const device::launch_config& config, uint32_t exponent, int96 k_base,
                      const uint32_t* k_tab, int shiftcount, int192 b_preinit, uint32_t* res) {
  TRIFEX_LAUNCH_LANES(trifex_95, config, exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

}  // namespace trifex
