// trifex_71, the 24-bit-limb kernel of the host-sieve pipeline, and its
// launch function. The arithmetic is in tf_72bit.cuh.
#include <cstdint>

#include "kernels/factor_kernels.h"
#include "kernels/tf_72bit.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {

// Thread t tests k = k_base + k_tab[t] * NUM_CLASSES (with the threads up to
// t + TRIFEX_LANES - 1 when one call runs several lanes).
__global__ void __launch_bounds__(256) trifex_71(uint32_t exponent, int72 k_base, const uint32_t* k_tab,
                                                 int shiftcount, int144 b_preinit, uint32_t* res) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  tf72::test_candidates<TRIFEX_LANES>(exponent, k_base, k_tab + t, shiftcount, b_preinit, res);
}

void launch_trifex_71(const device::launch_config& config, uint32_t exponent, int72 k_base,
                      const uint32_t* k_tab, int shiftcount, int144 b_preinit, uint32_t* res) {
  TRIFEX_LAUNCH_LANES(trifex_71, config, exponent, k_base, k_tab, shiftcount, b_preinit, res);
}

}  // namespace trifex
