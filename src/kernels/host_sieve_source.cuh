// The host sieve as a candidate source of the kernel shell
// (factor_kernel_shell.cuh): thread t of the grid tests
// k = k_base + k_tab[t] * NUM_CLASSES.
#pragma once

#include <cstdint>

#include "kernels/factor_kernels.h"
#include "kernels/int_ops.cuh"
#include "kernels/k_base.h"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {

// On the host device one call runs the TRIFEX_LANES threads from t on, so
// a block's size must be a multiple of TRIFEX_LANES.
struct host_sieve_source {
  const uint32_t* k_tab;

  template <int L, typename Test>
  __device__ __forceinline__ void for_each_group(Test&& test) const {
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    uint32_t offsets[L];
    TRIFEX_UNROLL
    for (int l = 0; l < L; ++l) offsets[l] = k_tab[t + l];
    test(offsets, L);
  }

  // Queues a kernel with the host-sieve parameter list (exponent, k_base,
  // k_tab, shiftcount, b_preinit, res[, bit_max64]).
  template <typename Number, typename Preinit, typename... BitMax64>
  static void launch(void (*kernel)(uint32_t, Number, const uint32_t*, int, Preinit, uint32_t*, BitMax64...),
                     const device::launch_config& config, const factor_kernel_args& a) {
    static_assert(sizeof...(BitMax64) <= 1, "bit_max64 is the only extra parameter");
    Number k_base;
    encode_k_base(a.k_base, k_base);
    const Preinit b_preinit = as_wide<Preinit>(a.b_preinit);
    if constexpr (sizeof...(BitMax64) == 0) {
      TRIFEX_LAUNCH_LANES(kernel, config, a.exponent, k_base, a.k_tab, a.shiftcount, b_preinit, a.res);
    } else {
      TRIFEX_LAUNCH_LANES(kernel, config, a.exponent, k_base, a.k_tab, a.shiftcount, b_preinit, a.res,
                          a.bit_max64);
    }
  }
};

}  // namespace trifex
