// trifex_75 and trifex_95, the 32-bit-limb kernels of the host-sieve
// pipeline: one arithmetic (tf_96bit.cuh) instantiated for q' below 2^76 and
// below 2^96, in the shell of factor_kernel_shell.cuh.
#include <cstdint>

#include "kernels/factor_kernel_shell.cuh"
#include "kernels/tf_96bit.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {

__global__ void __launch_bounds__(THREADS_PER_BLOCK) trifex_75(uint32_t exponent, int96 k_base,
                                                               const uint32_t* k_tab, int shiftcount,
                                                               int192 b_preinit, uint32_t* res) {
  factor_kernel_body<tf96::arithmetic<75>>(exponent, k_base, host_sieve_source{k_tab}, shiftcount, b_preinit, res);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK) trifex_95(uint32_t exponent, int96 k_base,
                                                               const uint32_t* k_tab, int shiftcount,
                                                               int192 b_preinit, uint32_t* res) {
  factor_kernel_body<tf96::arithmetic<95>>(exponent, k_base, host_sieve_source{k_tab}, shiftcount, b_preinit, res);
}

template <>
struct factor_kernel<KERNEL_75BIT_MUL32> {
  static constexpr auto kernel = trifex_75;
  using arithmetic = tf96::arithmetic<75>;
  using source = host_sieve_source;
};

template <>
struct factor_kernel<KERNEL_95BIT_MUL32> {
  static constexpr auto kernel = trifex_95;
  using arithmetic = tf96::arithmetic<95>;
  using source = host_sieve_source;
};

template void launch_factor_kernel<KERNEL_75BIT_MUL32>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_95BIT_MUL32>(const device::launch_config&, const factor_kernel_args&);

}  // namespace trifex
