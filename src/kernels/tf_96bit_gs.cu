// trifex_75_gs and trifex_95_gs: the 32-bit-limb arithmetic of trifex_75 and
// trifex_95 (tf_96bit.cuh) over the survivors of the device sieve's bit array
// (tf_candidates_gs.cuh), in the shell of factor_kernel_shell.cuh.
#include <cstdint>

#include "kernels/factor_kernel_shell.cuh"
#include "kernels/tf_96bit.cuh"
#include "kernels/tf_candidates_gs.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_75_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
        int shiftcount, int192 b_preinit, uint32_t* res) {
  TRIFEX_GS_BODY(tf96::arithmetic<75>);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_95_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
        int shiftcount, int192 b_preinit, uint32_t* res) {
  TRIFEX_GS_BODY(tf96::arithmetic<95>);
}

TRIFEX_GS_KERNEL_SHARED(trifex_75_gs);
TRIFEX_GS_KERNEL_SHARED(trifex_95_gs);

template <>
struct factor_kernel<KERNEL_75BIT_MUL32_GS> {
  static constexpr auto kernel = trifex_75_gs;
  using arithmetic = tf96::arithmetic<75>;
  using source = gs::device_sieve_source;
};

template <>
struct factor_kernel<KERNEL_95BIT_MUL32_GS> {
  static constexpr auto kernel = trifex_95_gs;
  using arithmetic = tf96::arithmetic<95>;
  using source = gs::device_sieve_source;
};

template void launch_factor_kernel<KERNEL_75BIT_MUL32_GS>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_95BIT_MUL32_GS>(const device::launch_config&, const factor_kernel_args&);

}  // namespace trifex
