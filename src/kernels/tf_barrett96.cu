// The barrett kernels of the host-sieve pipeline, trifex_barrett76 ... 92:
// one arithmetic (tf_barrett96.cuh) in the shell of factor_kernel_shell.cuh.
#include <cstdint>

#include "kernels/factor_kernel_shell.cuh"
#include "kernels/tf_barrett96.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {

__global__ void __launch_bounds__(THREADS_PER_BLOCK) trifex_barrett76(uint32_t exponent, int96 k_base,
                                                                      const uint32_t* k_tab, int shiftcount,
                                                                      int192 b_preinit, uint32_t* res) {
  factor_kernel_body<barrett96::arithmetic<76>>(exponent, k_base, host_sieve_source{k_tab}, shiftcount, b_preinit,
                                                 res);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK) trifex_barrett77(uint32_t exponent, int96 k_base,
                                                                      const uint32_t* k_tab, int shiftcount,
                                                                      int192 b_preinit, uint32_t* res) {
  factor_kernel_body<barrett96::arithmetic<77>>(exponent, k_base, host_sieve_source{k_tab}, shiftcount, b_preinit,
                                                 res);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK) trifex_barrett79(uint32_t exponent, int96 k_base,
                                                                      const uint32_t* k_tab, int shiftcount,
                                                                      int192 b_preinit, uint32_t* res) {
  factor_kernel_body<barrett96::arithmetic<79>>(exponent, k_base, host_sieve_source{k_tab}, shiftcount, b_preinit,
                                                 res);
}

// bit_max64 (bit_min - 63) is part of the interface of the three widest
// kernels; the arithmetic normalises every candidate by its own bit length
// instead, which also covers the candidates past k_max of a class's last
// launch (up to 2^69 above the level, several bits at the lowest levels).
__global__ void __launch_bounds__(THREADS_PER_BLOCK) trifex_barrett87(uint32_t exponent, int96 k_base,
                                                                      const uint32_t* k_tab, int shiftcount,
                                                                      int192 b_preinit, uint32_t* res,
                                                                      int bit_max64) {
  (void)bit_max64;
  factor_kernel_body<barrett96::arithmetic<87>>(exponent, k_base, host_sieve_source{k_tab}, shiftcount, b_preinit,
                                                 res);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK) trifex_barrett88(uint32_t exponent, int96 k_base,
                                                                      const uint32_t* k_tab, int shiftcount,
                                                                      int192 b_preinit, uint32_t* res,
                                                                      int bit_max64) {
  (void)bit_max64;
  factor_kernel_body<barrett96::arithmetic<88>>(exponent, k_base, host_sieve_source{k_tab}, shiftcount, b_preinit,
                                                 res);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK) trifex_barrett92(uint32_t exponent, int96 k_base,
                                                                      const uint32_t* k_tab, int shiftcount,
                                                                      int192 b_preinit, uint32_t* res,
                                                                      int bit_max64) {
  (void)bit_max64;
  factor_kernel_body<barrett96::arithmetic<92>>(exponent, k_base, host_sieve_source{k_tab}, shiftcount, b_preinit,
                                                 res);
}

template <>
struct factor_kernel<KERNEL_BARRETT76_MUL32> {
  static constexpr auto kernel = trifex_barrett76;
  using arithmetic = barrett96::arithmetic<76>;
  using source = host_sieve_source;
};

template <>
struct factor_kernel<KERNEL_BARRETT77_MUL32> {
  static constexpr auto kernel = trifex_barrett77;
  using arithmetic = barrett96::arithmetic<77>;
  using source = host_sieve_source;
};

template <>
struct factor_kernel<KERNEL_BARRETT79_MUL32> {
  static constexpr auto kernel = trifex_barrett79;
  using arithmetic = barrett96::arithmetic<79>;
  using source = host_sieve_source;
};

template <>
struct factor_kernel<KERNEL_BARRETT87_MUL32> {
  static constexpr auto kernel = trifex_barrett87;
  using arithmetic = barrett96::arithmetic<87>;
  using source = host_sieve_source;
};

template <>
struct factor_kernel<KERNEL_BARRETT88_MUL32> {
  static constexpr auto kernel = trifex_barrett88;
  using arithmetic = barrett96::arithmetic<88>;
  using source = host_sieve_source;
};

template <>
struct factor_kernel<KERNEL_BARRETT92_MUL32> {
  static constexpr auto kernel = trifex_barrett92;
  using arithmetic = barrett96::arithmetic<92>;
  using source = host_sieve_source;
};

template void launch_factor_kernel<KERNEL_BARRETT76_MUL32>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_BARRETT77_MUL32>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_BARRETT79_MUL32>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_BARRETT87_MUL32>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_BARRETT88_MUL32>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_BARRETT92_MUL32>(const device::launch_config&, const factor_kernel_args&);

}  // namespace trifex
