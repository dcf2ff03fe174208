// The barrett kernels of the device-sieve pipeline, trifex_barrett76_gs ...
// 92_gs: the arithmetic of the host-sieve barrett kernels (tf_barrett96.cuh)
// over the survivors of the device sieve's bit array (tf_candidates_gs.cuh),
// in the shell of factor_kernel_shell.cuh.
#include <cstdint>

#include "kernels/factor_kernel_shell.cuh"
#include "kernels/tf_barrett96.cuh"
#include "kernels/tf_candidates_gs.cuh"
#include "kernels/wide_int.h"
#include "platform/device_compat.h"

namespace trifex {

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett76_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
        int shiftcount, int192 b_preinit, uint32_t* res) {
  TRIFEX_GS_BODY(barrett96::arithmetic<76>);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett77_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
        int shiftcount, int192 b_preinit, uint32_t* res) {
  TRIFEX_GS_BODY(barrett96::arithmetic<77>);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett79_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
        int shiftcount, int192 b_preinit, uint32_t* res) {
  TRIFEX_GS_BODY(barrett96::arithmetic<79>);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett87_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
        int shiftcount, int192 b_preinit, uint32_t* res, int bit_max64) {
  (void)bit_max64;  // as in trifex_barrett87: each candidate is normalised by its own length
  TRIFEX_GS_BODY(barrett96::arithmetic<87>);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett88_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
        int shiftcount, int192 b_preinit, uint32_t* res, int bit_max64) {
  (void)bit_max64;  // as in trifex_barrett87: each candidate is normalised by its own length
  TRIFEX_GS_BODY(barrett96::arithmetic<88>);
}

__global__ void __launch_bounds__(THREADS_PER_BLOCK)
    trifex_barrett92_gs(uint32_t exponent, int96 k_base, const uint32_t* bit_array, uint32_t bits_to_process,
        int shiftcount, int192 b_preinit, uint32_t* res, int bit_max64) {
  (void)bit_max64;  // as in trifex_barrett87: each candidate is normalised by its own length
  TRIFEX_GS_BODY(barrett96::arithmetic<92>);
}

TRIFEX_GS_KERNEL_SHARED(trifex_barrett76_gs);
TRIFEX_GS_KERNEL_SHARED(trifex_barrett77_gs);
TRIFEX_GS_KERNEL_SHARED(trifex_barrett79_gs);
TRIFEX_GS_KERNEL_SHARED(trifex_barrett87_gs);
TRIFEX_GS_KERNEL_SHARED(trifex_barrett88_gs);
TRIFEX_GS_KERNEL_SHARED(trifex_barrett92_gs);

template <>
struct factor_kernel<KERNEL_BARRETT76_MUL32_GS> {
  static constexpr auto kernel = trifex_barrett76_gs;
  using arithmetic = barrett96::arithmetic<76>;
  using source = gs::device_sieve_source;
};

template <>
struct factor_kernel<KERNEL_BARRETT77_MUL32_GS> {
  static constexpr auto kernel = trifex_barrett77_gs;
  using arithmetic = barrett96::arithmetic<77>;
  using source = gs::device_sieve_source;
};

template <>
struct factor_kernel<KERNEL_BARRETT79_MUL32_GS> {
  static constexpr auto kernel = trifex_barrett79_gs;
  using arithmetic = barrett96::arithmetic<79>;
  using source = gs::device_sieve_source;
};

template <>
struct factor_kernel<KERNEL_BARRETT87_MUL32_GS> {
  static constexpr auto kernel = trifex_barrett87_gs;
  using arithmetic = barrett96::arithmetic<87>;
  using source = gs::device_sieve_source;
};

template <>
struct factor_kernel<KERNEL_BARRETT88_MUL32_GS> {
  static constexpr auto kernel = trifex_barrett88_gs;
  using arithmetic = barrett96::arithmetic<88>;
  using source = gs::device_sieve_source;
};

template <>
struct factor_kernel<KERNEL_BARRETT92_MUL32_GS> {
  static constexpr auto kernel = trifex_barrett92_gs;
  using arithmetic = barrett96::arithmetic<92>;
  using source = gs::device_sieve_source;
};

template void launch_factor_kernel<KERNEL_BARRETT76_MUL32_GS>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_BARRETT77_MUL32_GS>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_BARRETT79_MUL32_GS>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_BARRETT87_MUL32_GS>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_BARRETT88_MUL32_GS>(const device::launch_config&, const factor_kernel_args&);
template void launch_factor_kernel<KERNEL_BARRETT92_MUL32_GS>(const device::launch_config&, const factor_kernel_args&);

}  // namespace trifex
