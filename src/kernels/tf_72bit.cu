// trifex_71, the 24-bit-limb kernel of the host-sieve pipeline. The
// arithmetic is in tf_72bit.cuh, the shell in factor_kernel_shell.cuh.
#include <cstdint>

#include "kernels/factor_kernel_shell.cuh"
#include "kernels/tf_72bit.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {

__global__ void __launch_bounds__(THREADS_PER_BLOCK) trifex_71(uint32_t exponent, int72 k_base,
                                                               const uint32_t* k_tab, int shiftcount,
                                                               int144 b_preinit, uint32_t* res) {
  factor_kernel_body<tf72::arithmetic>(exponent, k_base, host_sieve_source{k_tab}, shiftcount, b_preinit, res);
}

template <>
struct factor_kernel<KERNEL_71BIT_MUL24> {
  static constexpr auto kernel = trifex_71;
  using arithmetic = tf72::arithmetic;
  using source = host_sieve_source;
};

template void launch_factor_kernel<KERNEL_71BIT_MUL24>(const device::launch_config&, const factor_kernel_args&);

}  // namespace trifex
